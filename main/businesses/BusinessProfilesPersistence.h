#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QString>

// A file operation of the profiles storage that failed. `fileExists` is the
// backup's refusal when every free name is taken.
class BusinessProfilesFileError : public std::runtime_error {
public:
    enum class Kind { readFailed, writeFailed, fileExists };
    BusinessProfilesFileError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString()), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Where the store reads, writes and backs up the bytes of the profiles
// document. Every operation may throw BusinessProfilesFileError.
class BusinessProfilesPersistence {
public:
    virtual ~BusinessProfilesPersistence() = default;
    // The stored bytes; none when nothing is stored yet.
    virtual std::optional<QByteArray> read() const = 0;
    // Replaces the whole document in one step.
    virtual void writeAtomically(const QByteArray& bytes) = 0;
    // Keeps `bytes` under a new name made with `stamp`; answers that file name
    // (without its folder), or none when this storage keeps no backups.
    virtual std::optional<QString> backup(const QByteArray& bytes, const QString& stamp) = 0;
};

// One file ("profiles-v1.json"), written atomically with permissions 0600 in
// an owner-only folder, with timestamped backups beside it that never
// overwrite: "<base>.backup-<stamp>.json", then "-2" ... "-50" before ".json".
class FileBusinessProfilesPersistence : public BusinessProfilesPersistence {
public:
    static constexpr int maxBackupsPerStamp = 50;

    explicit FileBusinessProfilesPersistence(QString path) : path_(std::move(path)) {}
    const QString& url() const { return path_; }

    std::optional<QByteArray> read() const override;
    void writeAtomically(const QByteArray& bytes) override;
    std::optional<QString> backup(const QByteArray& bytes, const QString& stamp) override;

private:
    QString path_;
};

// The bytes in memory, for throw-away directories. Copies share one store.
class EphemeralBusinessProfilesPersistence : public BusinessProfilesPersistence {
public:
    EphemeralBusinessProfilesPersistence() : data_(std::make_shared<std::optional<QByteArray>>()) {}
    std::optional<QByteArray> read() const override { return *data_; }
    void writeAtomically(const QByteArray& bytes) override { *data_ = bytes; }
    std::optional<QString> backup(const QByteArray&, const QString&) override { return std::nullopt; }

private:
    std::shared_ptr<std::optional<QByteArray>> data_;
};
