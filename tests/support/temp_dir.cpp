/*
 * Gives each test a uniquely named directory made with mkdtemp and removes it with everything in
 * it on destruction. Also reads and writes whole files and lists directory names in sorted order,
 * for checking what commands leave on disk.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace qvtest {

namespace {

fs::path make_dir() {
    std::string pattern = (fs::temp_directory_path() / "qv_test_XXXXXX").string();
    // mkdtemp replaces the six X's in place and creates the directory with access for its owner
    // only.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return pattern;
}

}  // namespace

TempDir::TempDir() : path(make_dir()) {}

TempDir::~TempDir() {
    // A test may leave a directory without write permission behind; removal must not throw here.
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that cannot be opened reads as an empty string.
    return ss.str();
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> dir_listing(const fs::path& dir) {
    std::vector<std::string> names;
    // directory_iterator leaves out . and .., and throws when dir does not exist.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qvtest
