/*
 * Exposes each embedded file as a string_view over its byte array, without copying. The length
 * comes from the matching size constant rather than from a terminator, so the arrays need no
 * trailing zero byte.
 */
#pragma once
// The files under assets/, compiled into the program as byte arrays.

#include <cstddef>
#include <string_view>

namespace tamberlo::assets {

extern const unsigned char index_html_data[];
extern const std::size_t index_html_size;
extern const unsigned char logo_png_data[];
extern const std::size_t logo_png_size;
extern const unsigned char logo_ico_data[];
extern const std::size_t logo_ico_size;

inline std::string_view bytes(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
inline std::string_view chatPage() { return bytes(index_html_data, index_html_size); }
inline std::string_view logoPng() { return bytes(logo_png_data, logo_png_size); }
inline std::string_view logoIco() { return bytes(logo_ico_data, logo_ico_size); }

}  // namespace tamberlo::assets
