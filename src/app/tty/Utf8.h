// Utf8: conversion between the console's UTF-8 texts and the wide characters
// the terminal library draws and edits. Malformed bytes become U+FFFD.
#pragma once

#include <string>
#include <string_view>

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// The number of bytes `c` takes in UTF-8.
std::size_t Utf8Length(wchar_t c);
