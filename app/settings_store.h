// The per-user settings store: $XDG_CONFIG_HOME/quillox/quillox.conf (default
// ~/.config/quillox/quillox.conf), an INI file readable by its owner only (mode 0600),
// created at first use. Values keep their names: "RunBefore", "Topmost", "DeleteOK",
// "DeleteQLX", "SavedPW", "SelfDecryptingFor" (integers), "SavedPWStr" (bytes), "CmdLine"
// and "LegacyPasswordEncodings" (text).
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qlx::app::settings {

inline constexpr const char* kRunBefore = "RunBefore";
inline constexpr const char* kTopmost = "Topmost";
inline constexpr const char* kDeleteOK = "DeleteOK";
inline constexpr const char* kDeleteQLX = "DeleteQLX";
inline constexpr const char* kSavedPW = "SavedPW";
inline constexpr const char* kSavedPWStr = "SavedPWStr";
inline constexpr const char* kCmdLine = "CmdLine";
// The system self-decrypting files are made for: 0 Linux, 1 Windows.
inline constexpr const char* kSelfDecryptingFor = "SelfDecryptingFor";

// Full path of the settings file.
[[nodiscard]] QString settingsFilePath();

// An integer value; std::nullopt when it is missing or not a number.
[[nodiscard]] std::optional<int> readInt(const char* name);
void writeInt(const char* name, int value);
// A value as raw bytes (a text value as its UTF-8 bytes); std::nullopt when missing.
[[nodiscard]] std::optional<QByteArray> readBytes(const char* name);
void writeBytes(const char* name, const QByteArray& value);
// A text value (a list of texts joined with ", "); std::nullopt when missing.
[[nodiscard]] std::optional<QString> readText(const char* name);
void writeText(const char* name, const QString& value);
[[nodiscard]] bool contains(const char* name);
void removeValue(const char* name);

}  // namespace qlx::app::settings
