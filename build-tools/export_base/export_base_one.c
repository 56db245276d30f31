/* Gives a linked DLL's export table ordinal base 1, in place. lld 14 writes
 * every export table with ordinal base 0 and an unused slot 0, whatever
 * ordinals the module-definition file gives (later lld versions take the
 * lowest ordinal as the base). Hosts that call by ordinal need ordinals 1 to
 * N at base 1. The table is moved by one slot: the address table starts one
 * entry later and every name's ordinal index drops by one. A table that
 * already has base 1 is left as it is; anything else unexpected is an error.
 * Built and run on the build machine: export_base_one FILE.dll */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char *image;
static long imageSize;

static uint32_t Read32(long at) { uint32_t v; memcpy(&v, image + at, 4); return v; }
static uint16_t Read16(long at) { uint16_t v; memcpy(&v, image + at, 2); return v; }
static void Write32(long at, uint32_t v) { memcpy(image + at, &v, 4); }
static void Write16(long at, uint16_t v) { memcpy(image + at, &v, 2); }

static int Fail(const char *path, const char *why) {
    fprintf(stderr, "export_base_one: %s: %s\n", path, why);
    return 1;
}

/* The file offset of an RVA, through the section table; -1 outside. */
static long FileOffset(long sections, int count, uint32_t rva, uint32_t size) {
    for (int i = 0; i < count; i++) {
        long header = sections + 40L * i;
        uint32_t virtualSize = Read32(header + 8), virtualAddress = Read32(header + 12);
        uint32_t rawSize = Read32(header + 16), rawOffset = Read32(header + 20);
        uint32_t extent = virtualSize > rawSize ? rawSize : virtualSize;
        if (rva >= virtualAddress && rva - virtualAddress + (uint64_t)size <= extent) {
            long at = (long)rawOffset + (long)(rva - virtualAddress);
            return at + (long)size <= imageSize ? at : -1;
        }
    }
    return -1;
}

int main(int argc, char **argv) {
    if (argc != 2) { fprintf(stderr, "usage: export_base_one FILE.dll\n"); return 2; }
    const char *path = argv[1];
    FILE *file = fopen(path, "rb");
    if (!file) return Fail(path, "cannot open");
    fseek(file, 0, SEEK_END);
    imageSize = ftell(file);
    fseek(file, 0, SEEK_SET);
    image = malloc((size_t)imageSize);
    if (!image || fread(image, 1, (size_t)imageSize, file) != (size_t)imageSize) return Fail(path, "cannot read");
    fclose(file);

    if (imageSize < 64 || Read16(0) != 0x5a4d) return Fail(path, "not an image");
    long pe = (long)Read32(0x3c);
    if (pe + 24 > imageSize || Read32(pe) != 0x4550) return Fail(path, "no PE header");
    int sectionCount = Read16(pe + 6);
    long optional = pe + 24, optionalSize = Read16(pe + 20);
    /* PE32+ only: the ARM64 build is the one that needs this. */
    if (Read16(optional) != 0x20b || optionalSize < 112 + 8) return Fail(path, "not a PE32+ image");
    long sections = optional + optionalSize;
    uint32_t exportRva = Read32(optional + 112);
    long directory = FileOffset(sections, sectionCount, exportRva, 40);
    if (!exportRva || directory < 0) return Fail(path, "no export directory");

    uint32_t base = Read32(directory + 16), functions = Read32(directory + 20), names = Read32(directory + 24);
    uint32_t addressRva = Read32(directory + 28), ordinalRva = Read32(directory + 36);
    if (base == 1) return 0;
    if (base != 0 || functions < 2) return Fail(path, "unexpected ordinal base");
    long addresses = FileOffset(sections, sectionCount, addressRva, 4 * functions);
    long ordinals = FileOffset(sections, sectionCount, ordinalRva, 2 * names);
    if (addresses < 0 || ordinals < 0) return Fail(path, "export tables outside the image");
    if (Read32(addresses) != 0) return Fail(path, "slot 0 is used: ordinal 0 is exported");
    for (uint32_t i = 0; i < names; i++)
        if (Read16(ordinals + 2 * i) == 0) return Fail(path, "a name refers to ordinal 0");

    Write32(directory + 16, 1);
    Write32(directory + 20, functions - 1);
    Write32(directory + 28, addressRva + 4);
    for (uint32_t i = 0; i < names; i++) Write16(ordinals + 2 * i, (uint16_t)(Read16(ordinals + 2 * i) - 1));

    file = fopen(path, "r+b");
    if (!file || fwrite(image, 1, (size_t)imageSize, file) != (size_t)imageSize || fclose(file) != 0)
        return Fail(path, "cannot write");
    free(image);
    return 0;
}
