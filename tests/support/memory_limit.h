// Running a piece of a test where memory runs out: a child process with a limited address space.
#pragma once

#include <functional>
#include <string>

namespace qvtest {

// Whether the build runs under AddressSanitizer, which reserves more address space than any
// limit these tests set; such tests skip there.
bool sanitized_build();

// Runs `body` in a child process whose address space is limited to `limit_bytes`, so that the
// test program is untouched. Gives back what `body` returned followed by "done\n", or with why
// the child ended otherwise.
std::string in_limited_child(unsigned long long limit_bytes, const std::function<std::string()>& body);

// The address space this process takes now, in bytes: a base for a limit that leaves a known room.
unsigned long long address_space_in_use();

// Writes the generated document of kOutOfMemoryShape (large_doc.h), whose tree and reply need several times its size.
void write_large_document(const std::string& path);

}  // namespace qvtest
