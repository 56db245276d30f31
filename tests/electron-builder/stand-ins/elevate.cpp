// TEST-ONLY stand-in for electron-builder's elevate.exe, which a per-machine
// installer carries in its app package: it is packed, never run here.
int main() { return 1; }
