/* Preloaded into every process that qemu-i386 runs (qemu's -E LD_PRELOAD=...).
 *
 * qemu-user 7.2 ignores MAP_FIXED_NOREPLACE: asked for an address that is
 * taken, it maps somewhere else instead of failing with EEXIST. Wine reserves
 * its address space with that flag and reads "somewhere else" as "taken, try
 * the next 64 KiB", so it walks the whole 4 GiB space, one failing step at a
 * time, about a minute per process start. This wrapper gives the flag its
 * kernel meaning again. The 64-bit copy (for 64-bit programs that a 32-bit one
 * starts, which inherit the preload) does nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

#if defined(__i386__)
static void *map_exactly_or_fail(void *address, size_t length, int protection, int flags, int fd,
                                 long long offset)
{
    if (offset & 4095) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void *mapped = (void *)syscall(SYS_mmap2, address, length, protection, flags, fd,
                                   (unsigned long)(offset >> 12));
    if ((flags & MAP_FIXED_NOREPLACE) && !(flags & MAP_FIXED) && mapped != MAP_FAILED &&
        mapped != address) {
        syscall(SYS_munmap, mapped, length);
        errno = EEXIST;
        return MAP_FAILED;
    }
    return mapped;
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return map_exactly_or_fail(address, length, protection, flags, fd, offset);
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off64_t offset)
{
    return map_exactly_or_fail(address, length, protection, flags, fd, offset);
}
#endif
