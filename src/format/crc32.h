// CRC-32 (IEEE, reflected 0xEDB88320): the check of each line of the node's
// record, and of a packet's bytes in its step there.
#pragma once

#include <cstdint>
#include <string_view>

std::uint32_t Crc32(std::string_view bytes);
