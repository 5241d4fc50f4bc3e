// HTML building blocks of the web catalogue: escaping, the two languages,
// the frame every page shares, and the names pages have.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

enum class Lang { De, En };

// Text for an HTML element or a quoted attribute: & < > " ' escaped, bytes
// that are no UTF-8 replaced, control characters dropped.
std::string Escape(std::string_view utf8);
// A text for a JavaScript string inside a <script> (JSON string literal with
// "<" escaped, so "</script>" cannot end the script).
std::string JsString(std::string_view utf8);

// The page's text in the language: the English text is the key.
std::string_view T(Lang lang, std::string_view english);

// How pages link: the same names in the published folder and on the server.
//   index.html, search.html, style.css, search.js
//   box/<BoxId>.html, disk/<n>.html, label/<n>.svg  (n: the record as shown, from 1)
std::string BoxId(std::string_view utf8Box);
std::string DiskPage(uint32_t record);    // "disk/12.html"
std::string LabelPicture(uint32_t record); // "label/12.svg"

// The frame: <!doctype>, head with title and style, a header line with the
// site's title and the links home and to the search. root: the way back to
// the site's top from this page ("" or "../").
std::string PageStart(Lang lang, std::string_view siteTitle, std::string_view pageTitle, std::string_view root);
std::string PageEnd();

// The one style sheet (style.css).
extern const char* const StyleSheet;

}  // namespace web
