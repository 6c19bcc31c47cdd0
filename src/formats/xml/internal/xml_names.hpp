// Whether a text is a name that every XML 1.0 reader reads: one of the names the editions
// before the fifth allowed, which the fifth edition still allows. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace verided::formats::xml {

bool is_classic_xml_name(std::string_view text);

}  // namespace verided::formats::xml
