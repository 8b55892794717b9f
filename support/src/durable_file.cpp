/*
 * Writes a file so that a crash leaves either its old content or the complete new content, never a
 * partial file. The content goes into a temporary file named path plus suffix, which is flushed to
 * disk and closed, then replaced over path, and finally the parent directory is flushed. Each
 * system step runs through an ovix_durable_write_steps object, so the real calls can be swapped
 * for other ones. The byte overload wraps a buffer as a content writer.
 */
#include "ovix/durable_file.h"

#include <cstdio>

#include "ovix/file_owner.h"
#include "ovix/file_system.h"
#include "ovix/fixed_string.h"

namespace {

// Passes each step to the real file-system call; ovix_system_durable_write_steps hands out one
// shared instance.
class system_steps : public ovix_durable_write_steps {
 public:
  int flush_file_to_disk(FILE* stream) override { return ovix_flush_file_to_disk(stream); }
  int replace_file(const char* source, const char* destination) override {
    return ovix_replace_file(source, destination);
  }
  int flush_parent_directory(const char* path) override { return ovix_flush_parent_directory(path); }
};

struct byte_content {
  const void* bytes;
  size_t size;
};

// Content writer for a plain buffer: a size of 0 writes nothing and succeeds, giving an empty
// file.
bool write_bytes(FILE* stream, void* context) {
  const byte_content* content = static_cast<const byte_content*>(context);
  return content->size == 0 || std::fwrite(content->bytes, 1, content->size, stream) == content->size;
}

}  // namespace

ovix_durable_write_steps& ovix_system_durable_write_steps() {
  static system_steps steps;
  return steps;
}

int ovix_write_file_durably(const char* path, const char* temporary_suffix, ovix_content_writer write,
                            void* context, ovix_durable_write_steps& steps) {
  if (!path || !*path || !temporary_suffix || !*temporary_suffix || !write) return 0;
  ovix_fixed_string temporary(path);
  temporary.append(temporary_suffix);
  if (temporary.length >= ovix_fixed_string::capacity) return 0;  // the name was cut off
  ovix_file_owner file(std::fopen(temporary.text, "wb"));
  if (!file) return 0;
  // ferror also catches stream errors that the writer itself did not report.
  bool ok = write(file.get(), context) && std::ferror(file.get()) == 0;
  ok = ok && steps.flush_file_to_disk(file.get());
  // Closed before the replacement: Windows replaces no file that is open.
  ok = file.close() == 0 && ok;
  // On any failure the temporary file is removed, so nothing is left beside path.
  if (!ok || !steps.replace_file(temporary.text, path)) {
    std::remove(temporary.text);
    return 0;
  }
  // The result is ignored: the replacement has already happened, so the write still counts as
  // done.
  steps.flush_parent_directory(path);
  return 1;
}

int ovix_write_file_durably(const char* path, const char* temporary_suffix, const void* bytes, size_t size,
                            ovix_durable_write_steps& steps) {
  byte_content content{bytes, size};
  return ovix_write_file_durably(path, temporary_suffix, write_bytes, &content, steps);
}
