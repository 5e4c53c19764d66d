// The front end's side of the fuzz machine, for the targets that go through
// the exported functions: the product installed in C:\Lumidor (the shipped
// GpExt.xml and Exclusions.xml in Components\Quenta), the user alice, and a
// callback registered with SetCB that reads every text it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvard::fuzz {

// Sets the front end up on first use; the host folder of drive C:.
const std::string& FrontEnd();

// The host path of `relative` below drive C: ("Lumidor/KRBackups.xml").
std::string OnC(const std::string& relative);

// A finding: what failed, then an abort.
[[noreturn]] void Fail(const char* what);

}  // namespace halvard::fuzz
