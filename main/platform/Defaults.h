#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// The user-defaults store: typed values per key in one JSON file per domain.
//
// Values keep their type: Bool, integer, double, text, data (bytes), list and
// dictionary stay apart, and an empty list is a stored value, not an absent key.
// Registered defaults answer for keys that were never set and are never
// written. Every write takes the lock every writer takes, re-reads the file
// when another process wrote it since, changes the one key and replaces the
// file atomically, so the application and the command line can share it: a
// write never drops a key another process wrote. A value that several
// processes change in parts (a list) goes through update(), which changes
// the value as stored now. sync() picks up what another process wrote.
class Defaults : public QObject {
    Q_OBJECT
public:
    using Value = nlohmann::json;

    static constexpr qsizetype kApartBytes = 16 * 1024;

    explicit Defaults(QString filePath, QObject* parent = nullptr);
    ~Defaults() override;

    // The user's store ($XDG_CONFIG_HOME/Bonk Bell/com.bonkbell.mac.json).
    static Defaults& standard();
    static QString standardPath();

    QString filePath() const { return path_; }
    // Where values stored apart live.
    QString valuesFolder() const;

    // Adds to the registration domain (a JSON object); never written to disk.
    void registerDefaults(const Value& values);

    // The stored value, else the registered one, else none.
    std::optional<Value> object(const QString& key) const;
    // Only what was stored (registration ignored).
    std::optional<Value> storedObject(const QString& key) const;
    // Whether the stored value is data holding exactly these bytes (compared
    // where it lies, without a copy).
    bool storedDataIs(const QString& key, const QByteArray& bytes) const;
    bool hasStoredValue(const QString& key) const { return storedObject(key).has_value(); }
    // The keys that hold a stored value.
    QStringList storedKeys() const;
    // Changes whenever what is stored may have changed (a write here, or a
    // read of what another process wrote), and is never the same for two
    // stores: a reader that kept a value knows it is still the one stored
    // while this is unchanged, without comparing it.
    quint64 revision() const { return revision_; }

    // Typed readers in the manner of the platform's user defaults: numbers and
    // texts convert where they sensibly can; anything else reads as false/0.
    bool boolValue(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    double doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<Value> arrayValue(const QString& key) const;
    std::optional<Value> dictionaryValue(const QString& key) const;
    // A list of texts; none when the value is absent or not a list of texts.
    std::optional<QStringList> stringList(const QString& key) const;

    void set(const QString& key, const Value& value);
    void setBool(const QString& key, bool v) { set(key, Value(v)); }
    void setInteger(const QString& key, qint64 v) { set(key, Value(static_cast<std::int64_t>(v))); }
    void setDouble(const QString& key, double v) { set(key, Value(v)); }
    void setString(const QString& key, const QString& v) { set(key, Value(v.toStdString())); }
    void setData(const QString& key, const QByteArray& bytes);
    void setStringList(const QString& key, const QStringList& list);
    void remove(const QString& key);
    // Read-modify-write of one key under the lock: `change` gets the value
    // stored now (what another process wrote included) and edits it in place,
    // answering whether it changed it; only then is it written. Whether it
    // was written.
    using Change = std::function<bool(std::optional<Value>& value)>;
    bool update(const QString& key, const Change& change);

    // Re-reads the file; emits changed() when another process changed it.
    void sync();

    // Whether everything stored could be read: the last read of the file and
    // of each value kept apart succeeded, and no damaged copy moved aside is
    // waiting beside them for the user. While not, a key that reads as absent
    // may only be out of reach, and nothing may be concluded from its absence.
    bool intact() const;

    // The on-disk forms (exposed for tests and the legacy import).
    static std::string encodeFile(const Value& store);
    static std::optional<Value> decodeFile(const QByteArray& bytes);

Q_SIGNALS:
    // After every write through this object, and after sync() found changes.
    void changed();

private:
    Value readFile(bool* ok) const;
    // Replaces each reference to a value stored apart by the value, read
    // again only when its file changed.
    // A value stored apart: its file's name in the values folder, and the
    // file's stamp as last read or written.
    struct Apart {
        QString name;
        QString stamp;
    };
    Value resolveApart(Value top, const QHash<QString, Apart>& previous) const;
    std::string encodeMain(const Value& store) const;
    static std::optional<Value> decodeValue(const QByteArray& bytes);
    // Data goes apart as its bytes ("<key>.data"), anything else as JSON.
    static QString apartFileName(const std::string& key, bool raw);
    static QString stampOf(const QString& path);
    void write(const QString& key, std::optional<Value> value);
    // update(), or with `current` false a write that never reads what was stored.
    bool modify(const QString& key, const Change& change, bool current);
    // Stores the value and writes the files; the lock is held. Whether it stored.
    bool store(const QString& key, std::optional<Value> value);

    // What the file looked like when it was last read or written here; a
    // write whose file still looks the same skips re-reading it.
    QString fileStamp() const;

    void revise();

    QString path_;
    quint64 revision_ = 0;
    // The last read of the file or of a value kept apart failed.
    mutable bool readFailed_ = false;
    mutable QString stamp_;
    // The keys stored apart.
    mutable QHash<QString, Apart> apart_;
    Value store_ = Value::object();
    Value registered_ = Value::object();
};
