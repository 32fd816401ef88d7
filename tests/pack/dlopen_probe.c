/* Opens the shared object named by argv[1] as the emulator opens a NIF, with musl's own loader:
   the verdict the packer's library check must agree with. */
#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (!dlopen(argv[1], RTLD_NOW)) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    return 0;
}
