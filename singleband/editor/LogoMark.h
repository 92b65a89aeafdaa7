#pragma once
// The editor's logo mark: a PNG embedded in the module.

namespace joxui {

extern const unsigned char kLogoMarkPng[];
extern const unsigned kLogoMarkPngSize;

} // namespace joxui
