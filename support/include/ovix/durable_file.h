// Writing a whole file so that a crash or a power loss at any moment leaves
// the old file or the new one, never a torn one: the new content goes to a
// sibling "<path><temporary suffix>", reaches the storage device, replaces
// the file in one step, and then the folder's entries are flushed so that the
// replacement itself survives.
//
// Paths are narrow texts in the system code page; both '/' and '\' separate.
#pragma once

#include <cstddef>
#include <cstdio>

// The system steps of a durable write, so that a caller's own seam can watch
// or steer them (the updater's platform is one).
class ovix_durable_write_steps {
 public:
  virtual ~ovix_durable_write_steps() = default;
  // ovix_flush_file_to_disk: the stream's buffers and the file's data on the
  // storage device. 1 on success.
  virtual int flush_file_to_disk(FILE* stream) = 0;
  // ovix_replace_file: destination replaced by source in one step. 1 on success.
  virtual int replace_file(const char* source, const char* destination) = 0;
  // ovix_flush_parent_directory: the entries of the folder holding path. 1 on success.
  virtual int flush_parent_directory(const char* path) = 0;
};

// The real calls.
ovix_durable_write_steps& ovix_system_durable_write_steps();

// Puts the content into the new file; false when a write failed.
using ovix_content_writer = bool (*)(FILE* stream, void* context);

// Writes the file at path with what write puts into it. 1 when the new
// content replaced the file (or made it). 0 when anything before the
// replacement failed: the file is then as it was (or still missing) and the
// sibling is gone. The folder's flush comes after the replacement, which it
// cannot undo, so its failure does not turn the write into a failure.
int ovix_write_file_durably(const char* path, const char* temporary_suffix, ovix_content_writer write,
                            void* context, ovix_durable_write_steps& steps);

// The same with the content given as bytes.
int ovix_write_file_durably(const char* path, const char* temporary_suffix, const void* bytes, size_t size,
                            ovix_durable_write_steps& steps = ovix_system_durable_write_steps());
