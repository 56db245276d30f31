#include "command_line.h"
#include "support.h"

void SplitCommandLine(CommandWords *out) {
    TextCopy(out->buffer, sizeof out->buffer, GetCommandLineA());
    out->count = 0;
    char *at = out->buffer;
    int first = 1;
    while (*at) {
        while (*at == ' ' || *at == '\t') at++;
        if (!*at) break;
        char quote = *at == '"' ? '"' : 0;
        if (quote) at++;
        char *word = at;
        while (*at && (quote ? *at != quote : (*at != ' ' && *at != '\t'))) at++;
        if (*at) *at++ = 0;
        if (first) { first = 0; continue; }
        if (out->count < KV_A64_MAX_WORDS) out->words[out->count++] = word;
    }
}
