// A plain build of the system file, written as literally as possible: the loops in their
// textbook order and fprintf for every record. The fast program must match it byte for byte.
#pragma once

// Writes the system file of order n to `path`; returns false if it could not be written.
bool write_plain_system_file(const char* path, int n);
