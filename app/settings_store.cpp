#include "app/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

namespace qlx::app::settings {
namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes sure the folder and the file exist, the file private to its owner.
void ensureFile(const QString& path) {
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    if (!info.exists()) {
        // Created private from the start; later saves keep the mode of the existing file.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly)) {
            file.close();
        }
    }
}

// Writes pending changes and keeps the file private (QSettings replaces the file when it
// saves, so the mode is set again afterwards).
void finish(QSettings& store) {
    store.sync();
    QFile::setPermissions(store.fileName(), kOwnerOnly);
}

}  // namespace

QString settingsFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/quillox/quillox.conf");
}

namespace {

// The stored value of `name`; invalid when there is none.
QVariant storedValue(const char* name) {
    const QString path = settingsFilePath();
    ensureFile(path);
    const QSettings store(path, QSettings::IniFormat);
    return store.value(QLatin1String(name));
}

// Stores `value` under `name` and keeps the file private.
void writeValue(const char* name, const QVariant& value) {
    const QString path = settingsFilePath();
    ensureFile(path);
    QSettings store(path, QSettings::IniFormat);
    store.setValue(QLatin1String(name), value);
    finish(store);
}

}  // namespace

std::optional<int> readInt(const char* name) {
    const QVariant value = storedValue(name);
    if (!value.isValid()) {
        return std::nullopt;
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

void writeInt(const char* name, int value) {
    writeValue(name, value);
}

std::optional<QByteArray> readBytes(const char* name) {
    const QVariant value = storedValue(name);
    if (!value.isValid()) {
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::QByteArray) {
        return value.toByteArray();
    }
    return value.toString().toUtf8();
}

void writeBytes(const char* name, const QByteArray& value) {
    writeValue(name, value);
}

std::optional<QString> readText(const char* name) {
    const QVariant value = storedValue(name);
    if (!value.isValid()) {
        return std::nullopt;
    }
    // An unquoted value with commas is read back as a list.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    return value.toString();
}

void writeText(const char* name, const QString& value) {
    writeValue(name, value);
}

bool contains(const char* name) {
    const QString path = settingsFilePath();
    ensureFile(path);
    const QSettings store(path, QSettings::IniFormat);
    return store.contains(QLatin1String(name));
}

void removeValue(const char* name) {
    const QString path = settingsFilePath();
    ensureFile(path);
    QSettings store(path, QSettings::IniFormat);
    store.remove(QLatin1String(name));
    finish(store);
}

}  // namespace qlx::app::settings
