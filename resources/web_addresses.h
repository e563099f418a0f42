// The two web pages the main window's link labels open: the maker line opens the product
// page, the donate label on the toolbar opens the donation page.
#pragma once

namespace qlx::web {

inline constexpr const char* kProductPage = "https://quillox.example/";
inline constexpr const char* kDonationPage = "https://quillox.example/donate";

}  // namespace qlx::web
