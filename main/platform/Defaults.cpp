#include "platform/Defaults.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
#include <QSaveFile>
#include <QStandardPaths>

#include "base/Clock.h"
#include "base/JsonReader.h"
#include "base/JsonText.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "platform/Files.h"

namespace {

const char* const kDataTag = "$data";
// A top-level value kept in a file of its own: {"$file": "<name>"} names it
// inside the values folder. Stored dictionary keys that begin with "$" are
// escaped, so the tag never collides with data.
const char* const kFileTag = "$file";

bool isFileReference(const nlohmann::json& v) {
    return v.is_object() && v.size() == 1 && v.contains(kFileTag) && v[kFileTag].is_string();
}

// A data value kept apart is its bytes as they are, in a file whose name ends
// so; any other file kept apart holds the value's JSON (data in it, as
// earlier versions wrote it too, is base64 text under the data tag).
const QLatin1StringView kRawSuffix(".data");
const QLatin1StringView kJsonSuffix(".json");

// Object keys that begin with "$" are written with one more "$", so that the
// data tag can never collide with a stored dictionary key.
std::string escapeKey(std::string k) {
    if (!k.empty() && k[0] == '$') k.insert(k.begin(), '$');
    return k;
}

nlohmann::json toDisk(const nlohmann::json& v) {
    if (v.is_binary()) {
        const auto& bin = v.get_binary();
        QByteArray bytes(reinterpret_cast<const char*>(bin.data()), static_cast<qsizetype>(bin.size()));
        return nlohmann::json{{kDataTag, bytes.toBase64().toStdString()}};
    }
    if (v.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[escapeKey(it.key())] = toDisk(it.value());
        return out;
    }
    if (v.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : v) out.push_back(toDisk(e));
        return out;
    }
    return v;
}

std::optional<nlohmann::json> fromDisk(const nlohmann::json& v) {
    if (isFileReference(v)) return v; // resolved by the reader of the top level
    if (v.is_object()) {
        if (v.size() == 1 && v.contains(kDataTag)) {
            const auto& text = v[kDataTag];
            if (!text.is_string()) return std::nullopt;
            const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text.get<std::string>()));
            return nlohmann::json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        }
        nlohmann::json out = nlohmann::json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            std::string k = it.key();
            if (!k.empty() && k[0] == '$') {
                if (k.size() < 2 || k[1] != '$') return std::nullopt;
                k.erase(k.begin());
            }
            auto inner = fromDisk(it.value());
            if (!inner) return std::nullopt;
            out[k] = std::move(*inner);
        }
        return out;
    }
    if (v.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& e : v) {
            auto inner = fromDisk(e);
            if (!inner) return std::nullopt;
            out.push_back(std::move(*inner));
        }
        return out;
    }
    return v;
}

// Data as the store holds it, copied in one piece.
nlohmann::json binaryOf(const QByteArray& bytes) {
    // Copied from the range: sized first, a ledger's bytes would be zeroed and then overwritten.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return nlohmann::json::binary(std::vector<std::uint8_t>(data, data + bytes.size()));
}

std::optional<qint64> integerFromDouble(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    if (t < -9.2233720368547748e18 || t >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<qint64>(t);
}

// Shared by every store, so that no two states of any stores get the same revision.
std::atomic<quint64> lastRevision{0};

} // namespace

Defaults::Defaults(QString filePath, QObject* parent) : QObject(parent), path_(std::move(filePath)) {
    bool ok = false;
    Value v = readFile(&ok);
    if (ok) store_ = std::move(v);
    revise();
}

void Defaults::revise() { revision_ = ++lastRevision; }

QString Defaults::fileStamp() const { return stampOf(path_); }

QString Defaults::stampOf(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("none");
    return QStringLiteral("%1:%2:%3:%4")
        .arg(st.st_ino)
        .arg(static_cast<qint64>(st.st_size))
        .arg(static_cast<qint64>(st.st_mtim.tv_sec))
        .arg(static_cast<qint64>(st.st_mtim.tv_nsec));
}

Defaults::~Defaults() = default;

QString Defaults::standardPath() {
    return QDir(Paths::configDir()).filePath(QStringLiteral("com.bonkbell.mac.json"));
}

Defaults& Defaults::standard() {
    static Defaults* instance = new Defaults(standardPath());
    return *instance;
}

// Compact: indentation would grow with the nesting, far beyond the content.
std::string Defaults::encodeFile(const Value& store) { return toDisk(store).dump() + "\n"; }

QString Defaults::valuesFolder() const {
    const QFileInfo info(path_);
    return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral(".d"));
}

QString Defaults::apartFileName(const std::string& key, bool raw) {
    // One file name per key, whatever characters the key holds.
    QByteArray name = QByteArray::fromStdString(key).toPercentEncoding();
    if (name.startsWith('.')) name.replace(0, 1, "%2E");
    return QString::fromLatin1(name) + (raw ? kRawSuffix : kJsonSuffix);
}

std::optional<Defaults::Value> Defaults::decodeFile(const QByteArray& bytes) {
    // Bounded nesting: fromDisk and every copy of the store recurse.
    const auto parsed = JsonText::parse(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return fromDisk(*parsed);
}

Defaults::Value Defaults::readFile(bool* ok) const {
    *ok = false;
    readFailed_ = true;
    stamp_ = fileStamp();
    const QHash<QString, Apart> previous = std::exchange(apart_, {});
    QByteArray bytes;
    QString error;
    switch (Files::readRegularFile(path_, &bytes, std::numeric_limits<qint64>::max(), &error)) {
    case Files::ReadOutcome::read: break;
    case Files::ReadOutcome::missing:
        *ok = true;
        readFailed_ = false;
        return Value::object();
    case Files::ReadOutcome::notRegular:
        error = QStringLiteral("not a regular file");
        [[fallthrough]];
    case Files::ReadOutcome::tooLarge:
    case Files::ReadOutcome::failed:
        log(QStringLiteral("WARN cannot read settings file %1: %2").arg(path_, error));
        return Value::object();
    }
    if (bytes.trimmed().isEmpty()) {
        *ok = true;
        readFailed_ = false;
        return Value::object();
    }
    auto decoded = decodeFile(bytes);
    if (!decoded) {
        // Move the damaged file aside for the user instead of writing over it.
        const QString aside = Files::freeName(path_ + QStringLiteral(".damaged"));
        if (QFile::rename(path_, aside)) {
            log(QStringLiteral("WARN settings file %1 is not readable; moved it to %2").arg(path_, aside));
        } else {
            log(QStringLiteral("WARN settings file %1 is not readable").arg(path_));
            return Value::object();
        }
        *ok = true;
        return Value::object();
    }
    *ok = true;
    readFailed_ = false;
    return resolveApart(std::move(*decoded), previous);
}

Defaults::Value Defaults::resolveApart(Value top, const QHash<QString, Apart>& previous) const {
    QHash<QString, Apart> apart;
    for (auto it = top.begin(); it != top.end();) {
        if (!isFileReference(it.value())) {
            ++it;
            continue;
        }
        const QString name = QString::fromStdString(it.value()[kFileTag].get<std::string>());
        const QString file = QDir(valuesFolder()).filePath(name);
        // A value that lives apart is read again only when its file changed.
        const QString stamp = stampOf(file);
        const auto known = previous.constFind(QString::fromStdString(it.key()));
        const auto held = store_.find(it.key());
        if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
            log(QStringLiteral("WARN settings value \"%1\" names a file outside %2; ignored")
                    .arg(QString::fromStdString(it.key()), valuesFolder()));
            it = top.erase(it);
            continue;
        }
        if (known != previous.constEnd() && known->name == name && known->stamp == stamp && held != store_.end()) {
            it.value() = *held;
            apart.insert(QString::fromStdString(it.key()), Apart{name, stamp});
            ++it;
            continue;
        }
        std::optional<Value> value;
        QByteArray bytes;
        if (Files::readRegularFile(file, &bytes) == Files::ReadOutcome::read)
            value = name.endsWith(kRawSuffix) ? binaryOf(bytes) : decodeValue(bytes);
        if (!value) {
            // Kept for the user, never written over; the key reads as absent.
            readFailed_ = true;
            const QString aside = Files::freeName(file + QStringLiteral(".damaged"));
            if (QFile::exists(file) && QFile::rename(file, aside))
                log(QStringLiteral("WARN settings value \"%1\" in %2 is not readable; moved it to %3")
                        .arg(QString::fromStdString(it.key()), file, aside));
            else
                log(QStringLiteral("WARN settings value \"%1\" in %2 is not readable")
                        .arg(QString::fromStdString(it.key()), file));
            it = top.erase(it);
            continue;
        }
        it.value() = std::move(*value);
        apart.insert(QString::fromStdString(it.key()), Apart{name, stampOf(file)});
        ++it;
    }
    apart_ = std::move(apart);
    return top;
}

std::optional<Defaults::Value> Defaults::decodeValue(const QByteArray& bytes) {
    const auto parsed = JsonText::parse(bytes);
    if (!parsed) return std::nullopt;
    auto value = fromDisk(*parsed);
    if (!value || isFileReference(*value)) return std::nullopt;
    return value;
}

bool Defaults::intact() const {
    if (readFailed_) return false;
    // A damaged copy of the file ("<name>.damaged", "<name> 2.damaged"...) or
    // of a value kept apart (its file's name with ".damaged").
    const QFileInfo info(path_);
    const QString name = info.fileName();
    for (const QString& entry : QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (entry.startsWith(name) && entry.endsWith(QLatin1String(".damaged"))) return false;
    return QDir(valuesFolder()).entryList({QStringLiteral("*.damaged")}, QDir::Files | QDir::Hidden | QDir::System)
        .isEmpty();
}

void Defaults::registerDefaults(const Value& values) {
    if (!values.is_object()) return;
    for (auto it = values.begin(); it != values.end(); ++it) registered_[it.key()] = it.value();
}

std::optional<Defaults::Value> Defaults::storedObject(const QString& key) const {
    const std::string k = key.toStdString();
    auto it = store_.find(k);
    if (it == store_.end() || it->is_null()) return std::nullopt;
    return *it;
}

QStringList Defaults::storedKeys() const {
    QStringList keys;
    for (auto it = store_.begin(); it != store_.end(); ++it)
        if (!it->is_null()) keys << QString::fromStdString(it.key());
    return keys;
}

bool Defaults::storedDataIs(const QString& key, const QByteArray& bytes) const {
    const auto it = store_.find(key.toStdString());
    if (it == store_.end() || !it->is_binary()) return false;
    const auto& bin = it->get_binary();
    return bin.size() == static_cast<std::size_t>(bytes.size()) &&
           std::equal(bin.begin(), bin.end(), reinterpret_cast<const std::uint8_t*>(bytes.constData()));
}

std::optional<Defaults::Value> Defaults::object(const QString& key) const {
    if (auto v = storedObject(key)) return v;
    const std::string k = key.toStdString();
    auto it = registered_.find(k);
    if (it == registered_.end() || it->is_null()) return std::nullopt;
    return *it;
}

bool Defaults::boolValue(const QString& key) const {
    auto v = object(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_string()) {
        const QString s = QString::fromStdString(v->get<std::string>()).trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes")) return true;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        return ok && n != 0;
    }
    return false;
}

qint64 Defaults::integerValue(const QString& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? 0 : static_cast<qint64>(u);
    }
    if (v->is_number_float()) return integerFromDouble(v->get<double>()).value_or(0);
    if (v->is_string()) {
        bool ok = false;
        const QString s = QString::fromStdString(v->get<std::string>()).trimmed();
        const qint64 n = s.toLongLong(&ok);
        if (ok) return n;
        const double d = s.toDouble(&ok);
        return ok ? integerFromDouble(d).value_or(0) : 0;
    }
    return 0;
}

double Defaults::doubleValue(const QString& key) const {
    auto v = object(key);
    if (!v) return 0.0;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    return 0.0;
}

std::optional<QString> Defaults::stringValue(const QString& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return QString::fromStdString(v->get<std::string>());
    if (v->is_number_integer()) return QString::number(v->get<std::int64_t>());
    if (v->is_number_unsigned()) return QString::number(v->get<std::uint64_t>());
    if (v->is_number_float()) return QString::number(v->get<double>());
    return std::nullopt;
}

std::optional<QByteArray> Defaults::dataValue(const QString& key) const {
    auto v = object(key);
    if (!v || !v->is_binary()) return std::nullopt;
    const auto& bin = v->get_binary();
    return QByteArray(reinterpret_cast<const char*>(bin.data()), static_cast<qsizetype>(bin.size()));
}

std::optional<Defaults::Value> Defaults::arrayValue(const QString& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return std::nullopt;
    return v;
}

std::optional<Defaults::Value> Defaults::dictionaryValue(const QString& key) const {
    auto v = object(key);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

std::optional<QStringList> Defaults::stringList(const QString& key) const {
    auto v = arrayValue(key);
    if (!v) return std::nullopt;
    QStringList out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

void Defaults::set(const QString& key, const Value& value) {
    if (value.is_null()) {
        write(key, std::nullopt);
    } else {
        write(key, value);
    }
}

void Defaults::setData(const QString& key, const QByteArray& bytes) {
    write(key, binaryOf(bytes));
}

void Defaults::setStringList(const QString& key, const QStringList& list) { set(key, toJson(list)); }

void Defaults::remove(const QString& key) { write(key, std::nullopt); }

void Defaults::write(const QString& key, std::optional<Value> value) {
    // What is stored now is not needed: a large value is never copied to be replaced.
    modify(key, [&value](std::optional<Value>& stored) {
        stored = std::move(value);
        return true;
    }, false);
}

bool Defaults::update(const QString& key, const Change& change) { return modify(key, change, true); }

bool Defaults::modify(const QString& key, const Change& change, bool current) {
    Files::makeFolder(QFileInfo(path_).absolutePath());
    QLockFile lock(path_ + QStringLiteral(".lock"));
    const int staleMs = 10000;
    lock.setStaleLockTime(staleMs);
    // A holder that died is passed at once; one that hangs, once its lock
    // is stale: only a lock that cannot be made at all is gone without.
    const bool locked = lock.tryLock(staleMs + 5000);
    if (!locked) log(QStringLiteral("WARN settings lock %1.lock not taken; writing anyway").arg(path_));
    auto unlock = qScopeGuard([&] {
        if (locked) lock.unlock();
    });

    // Merge into what is on disk now, so keys another process wrote survive.
    // When the file is as we left it, what we hold is what is on disk, and is
    // changed in place: the store is never copied for one key.
    if (fileStamp() != stamp_) {
        bool ok = true;
        Value current = readFile(&ok);
        if (ok) store_ = std::move(current);
        revise();
    }
    std::optional<Value> value;
    if (const auto it = store_.find(key.toStdString()); current && it != store_.end() && !it->is_null()) value = *it;
    if (!change(value)) return false;
    if (!store(key, std::move(value))) return false;
    unlock.dismiss();
    if (locked) lock.unlock();
    Q_EMIT changed();
    return true;
}

bool Defaults::store(const QString& key, std::optional<Value> value) {
    const std::string k = key.toStdString();

    // Large data goes apart as its bytes; any other large value as its JSON.
    const bool raw = value && value->is_binary();
    QByteArray apartBytes;
    std::string apartText;
    if (raw) {
        const auto& bin = value->get_binary();
        if (static_cast<qsizetype>(bin.size()) > kApartBytes)
            apartBytes = QByteArray::fromRawData(reinterpret_cast<const char*>(bin.data()),
                                                 static_cast<qsizetype>(bin.size()));
    } else if (value) {
        try {
            apartText = toDisk(*value).dump();
        } catch (const std::exception& e) {
            log(QStringLiteral("ERROR cannot encode settings value for %1: %2").arg(key, QString::fromUtf8(e.what())));
            return false;
        }
        if (static_cast<qsizetype>(apartText.size()) <= kApartBytes) apartText.clear();
        else apartBytes = QByteArray::fromRawData(apartText.data(), static_cast<qsizetype>(apartText.size()));
    }
    const QString apartName = apartFileName(k, raw);
    const QString apartFile = QDir(valuesFolder()).filePath(apartName);
    const QString oldApartName = apart_.value(key).name;
    bool mainChanged = true;
    if (!apartBytes.isEmpty()) {
        // A large value goes into a file of its own, so that writing it never
        // rewrites the other settings and writing them never rewrites it. The
        // value's file is complete before the main file names it.
        if (!Files::writeAtomically(apartFile, apartBytes)) {
            log(QStringLiteral("ERROR cannot write settings file %1").arg(apartFile));
            return false;
        }
        apart_.insert(key, Apart{apartName, stampOf(apartFile)});
        mainChanged = oldApartName != apartName;
    } else {
        apart_.remove(key);
    }
    std::optional<Value> previous;
    if (const auto it = store_.find(k); it != store_.end()) previous = std::move(*it);
    if (value) {
        store_[k] = std::move(*value);
    } else {
        store_.erase(k);
    }
    revise();
    if (mainChanged) {
        std::string text;
        try {
            text = encodeMain(store_);
        } catch (const std::exception& e) {
            log(QStringLiteral("ERROR cannot encode settings value for %1: %2").arg(key, QString::fromUtf8(e.what())));
            // Back to what the key held, as what is on disk still says.
            if (previous) store_[k] = std::move(*previous);
            else store_.erase(k);
            revise();
            return false;
        }
        if (!Files::writeAtomically(path_, QByteArray::fromStdString(text)))
            log(QStringLiteral("ERROR cannot write settings file %1").arg(path_));
        stamp_ = fileStamp();
        // The main file no longer names the old file: only now may it go.
        if (!oldApartName.isEmpty() && (oldApartName != apartName || apartBytes.isEmpty()))
            QFile::remove(QDir(valuesFolder()).filePath(oldApartName));
    }
    return true;
}

std::string Defaults::encodeMain(const Value& store) const {
    Value disk = Value::object();
    for (auto it = store.begin(); it != store.end(); ++it) {
        if (const auto apart = apart_.constFind(QString::fromStdString(it.key())); apart != apart_.constEnd())
            disk[escapeKey(it.key())] = Value{{kFileTag, apart->name.toStdString()}};
        else
            disk[escapeKey(it.key())] = toDisk(it.value());
    }
    return disk.dump() + "\n";
}

void Defaults::sync() {
    bool ok = false;
    Value v = readFile(&ok);
    if (!ok) return;
    if (v != store_) {
        store_ = std::move(v);
        revise();
        Q_EMIT changed();
    }
}
