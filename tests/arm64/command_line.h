/* The words of the program's command line after the program's own name,
 * split at spaces; a word may be quoted. Enough for the tests' own
 * arguments, which hold no quotes inside words. */
#ifndef KV_A64_COMMAND_LINE_H
#define KV_A64_COMMAND_LINE_H

#define KV_A64_MAX_WORDS 16
typedef struct {
    int count;
    char *words[KV_A64_MAX_WORDS];
    char buffer[1024];
} CommandWords;

void SplitCommandLine(CommandWords *out);

#endif
