// The product's name, version and pages: the About box, the Help menu and quorvel-cli's
// --version show the same.
#pragma once

#define QUORVEL_VERSION_NUMBER "10.9.5.0"

inline constexpr char kProductVersionNumber[] = QUORVEL_VERSION_NUMBER;
inline constexpr char kProductVersion[] =
    "版本 " QUORVEL_VERSION_NUMBER;  // as the About box shows it
inline constexpr char kProductHelpUrl[] = "https://quorvel.org/help/";
inline constexpr char kProductWebSite[] = "https://quorvel.org/";
inline constexpr char kProductSupportMail[] = "support@quorvel.org";
