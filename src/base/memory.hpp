#pragma once

#include <cstddef>

namespace tolvo::base {

// Maps the pages of freshly allocated memory that is about to be written, all in one call,
// instead of one page fault each as the writes first reach them: a large buffer filled at once
// (a screen's cells) costs one system call rather than a fault every 4 KiB. Only the whole
// pages inside the range are touched; their contents do not change. Does nothing where the
// system cannot, and never fails: the faults then simply happen as before.
void prefault_for_writing(void* begin, std::size_t bytes) noexcept;

// Gives the memory that the allocator holds free back to the system: the C library keeps freed
// blocks in its heaps and trims only a heap's top, so the rows of a large screen that went stay
// resident. Walks every heap, so it is for after a large release, not for every free. Under
// AddressSanitizer its own allocator (and quarantine) is purged instead.
void release_free_memory() noexcept;

}  // namespace tolvo::base
