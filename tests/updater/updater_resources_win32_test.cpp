// The resources both edition programs carry: the application manifest, an
// icon group of two images and a version block.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

#pragma pack(push, 2)
// One icon group directory entry as it is stored in the resource; packing at 2 keeps it at 14
// bytes, so entries can be read straight out of the resource bytes.
struct icon_group_entry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
struct icon_group_header {
  // Six bytes in front of the entries; type is 1 for icons.
  WORD reserved, type, count;  // the entries follow
};
#pragma pack(pop)

// Returns a copy of the resource's bytes, or an empty string if it cannot be found, loaded or
// locked, so callers only need to check the size.
std::string resource_bytes(HMODULE module, LPCSTR name, LPCSTR type) {
  const HRSRC found = FindResourceA(module, name, type);
  if (!found) return std::string();
  const HGLOBAL loaded = LoadResource(module, found);
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return data ? std::string(data, SizeofResource(module, found)) : std::string();
}

TEST(UpdaterResources, ManifestAndIconGroup) {
  // The manifest must name the processor architecture the test was built for, judged here by
  // pointer size.
  const std::string architecture = sizeof(void*) == 8 ? "amd64" : "x86";
  for (const char* program : {"talvex-updater.exe", "talvex-lite-updater.exe"}) {
    SCOPED_TRACE(program);
    const std::string path = std::string(TALVEX_BINARY_DIR) + "/bin/" + program;
    // Loaded as a data file, the program's resources can be read without its code being run or its
    // imports resolved.
    const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module) << path << " error " << GetLastError();

    // Resource 1 of type 24, RT_MANIFEST; each expected fragment is searched as a substring, so
    // the layout around it does not matter.
    const std::string manifest = resource_bytes(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    for (const std::string& expected :
         {"<assemblyIdentity type=\"win32\" name=\"Talvex Client Updater\" version=\"1.0.0.0\" "
          "processorArchitecture=\"" + architecture + "\"/>",
          std::string("<description>Talvex Client Updater</description>"),
          std::string("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
          std::string("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"")}) {
      EXPECT_NE(std::string::npos, manifest.find(expected)) << expected << "\nin\n" << manifest;
    }

    const std::string group = resource_bytes(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    // The size check comes before the casts so that reading the header and two entries stays
    // inside the string.
    ASSERT_GE(group.size(), sizeof(icon_group_header) + 2 * sizeof(icon_group_entry));
    const auto* header = reinterpret_cast<const icon_group_header*>(group.data());
    const auto* entries = reinterpret_cast<const icon_group_entry*>(group.data() + sizeof(icon_group_header));
    EXPECT_EQ(1, header->type);
    ASSERT_EQ(2, header->count);
    const int sizes[] = {16, 32};
    for (int i = 0; i < 2; ++i) {
      const icon_group_entry& entry = entries[i];
      EXPECT_EQ(sizes[i], entry.width);
      EXPECT_EQ(sizes[i], entry.height);
      // Each entry's id names a separate RT_ICON resource, whose size must equal the byte count
      // the group gives for it.
      const std::string image = resource_bytes(module, MAKEINTRESOURCEA(entry.id), MAKEINTRESOURCEA(3));  // RT_ICON
      EXPECT_EQ(entry.bytes, image.size());
    }
    FreeLibrary(module);
  }
}

// The version block as Windows' own version API reads it: the project version
// in the fixed part and in the strings, and each edition's own file name.
TEST(UpdaterResources, VersionBlock) {
  unsigned major = 0, minor = 0, patch = 0;
  // The project version must have exactly three numeric parts.
  ASSERT_EQ(3, std::sscanf(TALVEX_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch));
  for (const char* program : {"talvex-updater.exe", "talvex-lite-updater.exe"}) {
    SCOPED_TRACE(program);
    const std::string path = std::string(TALVEX_BINARY_DIR) + "/bin/" + program;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_NE(0u, size) << "error " << GetLastError();
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, &block[0]));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // MAKELONG puts its second argument in the high word, so version 1.2.3 expects 0x00010002 in
    // the high DWORD and 0x00030000 in the low one, the fourth part being 0.
    EXPECT_EQ(MAKELONG(minor, major), fixed->dwFileVersionMS);
    EXPECT_EQ(MAKELONG(0, patch), fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);

    const std::pair<const char*, std::string> strings[] = {
        {"FileVersion", TALVEX_PROJECT_VERSION},
        {"ProductVersion", TALVEX_PROJECT_VERSION},
        {"OriginalFilename", program},
    };
    for (const auto& [name, expected] : strings) {
      // 040904b0 selects the US English table with code page 1200, which must exist for each
      // string to be found.
      const std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
      ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), &value, &length)) << name;
      EXPECT_EQ(expected, static_cast<const char*>(value)) << name;
    }
  }
}

}  // namespace
