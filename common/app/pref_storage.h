// Where preference values live in the registry: each call opens the key, does
// one read, write or delete, and closes it again. Hives: kPrefHiveUser,
// kPrefHiveMachine (the machine wins when both are set; neither fails).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool PrefRegReadString(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                       std::wstring& out);
bool PrefRegReadInt(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                    std::int32_t& out);
bool PrefRegReadBinary(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                       std::vector<std::uint8_t>& out);
bool PrefRegWriteString(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                        const std::wstring& value);
bool PrefRegWriteInt(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                     std::int32_t value);
bool PrefRegWriteBinary(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                        const std::vector<std::uint8_t>& value);
bool PrefRegDeleteValue(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName);
