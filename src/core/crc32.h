// Table-driven reflected CRC-32 (polynomial 0x04C11DB7) without the final inversion: the
// running value of the engine's state checksums. crc32Init then crc32Update over "abc" gives
// 0xCADBBE3D (the familiar 0x352441C2 before its final inversion).
// Threads: any; the table is built once, thread-safely.
#pragma once

#include <cstddef>
#include <cstdint>

void crc32Init(uint32_t* crc);
void crc32Update(uint32_t* crc, const void* bytes, size_t length);
