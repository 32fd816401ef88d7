/* The unwinder of Debian's libgcc_eh.a finds the unwinding tables of the object that holds an
 * address through the GNU C library's _dl_find_object. musl has none: this one answers from
 * dl_iterate_phdr, which musl has, in static programs too. Only the fields the unwinder reads are
 * meaningful (the object's extent and its PT_GNU_EH_FRAME); the layout is the GNU C library's on
 * x86-64 and aarch64. Hidden, so that no program or shared object exports it. */
#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <stdint.h>

struct dl_find_object {
    unsigned long long dlfo_flags;
    void *dlfo_map_start;
    void *dlfo_map_end;
    void *dlfo_link_map;
    void *dlfo_eh_frame;
    unsigned long long dlfo_reserved[7];
};

struct search {
    uintptr_t address;
    struct dl_find_object *result;
};

static int search_object(struct dl_phdr_info *info, size_t size, void *data)
{
    struct search *search = data;
    uintptr_t low = UINTPTR_MAX, high = 0, eh_frame = 0;
    int holds = 0;
    (void)size;
    for (size_t i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + ph->p_vaddr;
        if (ph->p_type == PT_LOAD) {
            uintptr_t end = start + ph->p_memsz;
            if (start < low) low = start;
            if (end > high) high = end;
            if (search->address >= start && search->address < end) holds = 1;
        } else if (ph->p_type == PT_GNU_EH_FRAME) {
            eh_frame = start;
        }
    }
    if (!holds) return 0;
    *search->result = (struct dl_find_object){
        .dlfo_map_start = (void *)low,
        .dlfo_map_end = (void *)high,
        .dlfo_eh_frame = (void *)eh_frame,
    };
    return 1;
}

__attribute__((visibility("hidden")))
int _dl_find_object(void *address, struct dl_find_object *result)
{
    struct search search = { (uintptr_t)address, result };
    return dl_iterate_phdr(search_object, &search) ? 0 : -1;
}
