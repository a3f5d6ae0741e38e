/*
 * Tests for SVG screening and for how a picked logo is imported, stored and read back. The C
 * library's fsync, fdatasync, rename and linkat are replaced here by wrappers that call the next
 * definition found through dlsym. While a file_calls::Listening object lives, these wrappers
 * record which paths were synced and which names took effect. Helpers build costly or malformed
 * inputs: deep or self-multiplying SVGs, mislabelled encodings, JPEGs with an orientation tag, and
 * PNGs whose headers overstate their size. The Storage fixture gives each test its own directory
 * and defaults, and records every warning and stamp the store reports. The tests then check import
 * messages, the stored file and its description, its permissions, and that the logo is synced
 * before it is put in place.
 */
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QStringEncoder>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include "support/OutsideImages.h"
#include "support/PngFiles.h"
#include "support/TestSupport.h"
#include "wincards/SafeWinCardSVG.h"
#include "wincards/WinCardBrandStorage.h"

using testing_support::TempDefaults;
using testing_support::TempDir;

// The syncs and renames of this process, in order, while a test listens. The
// C library's functions are taken over here (an executable's own definitions
// come first for Qt too) and passed on unchanged.
namespace file_calls {

// Guards both `listening` and `calls`, since a hooked call may come from any thread that syncs or
// renames while a test starts or stops listening.
std::mutex mutex;
bool listening = false;
QStringList calls;

// Resolves the descriptor through its /proc/self/fd link, which names the file's resolved path.
// This is why the sync test compares against the folder's canonical path and not the path it asked
// for.
QString pathOf(int fd) {
    const QString link = QStringLiteral("/proc/self/fd/%1").arg(fd);
    return QFileInfo(link).symLinkTarget();
}

// `describe` runs only while a test listens.
template <typename Describe> void note(Describe describe) {
    const std::lock_guard lock(mutex);
    // `describe` runs only when someone listens, so the path lookup costs nothing the rest of the
    // time.
    if (listening) calls << describe();
}

// Listens for the life of the object.
struct Listening {
    // Clearing first means heard() returns only the calls made during this object's life, never
    // leftovers from an earlier test.
    Listening() {
        const std::lock_guard lock(mutex);
        calls.clear();
        listening = true;
    }
    ~Listening() {
        const std::lock_guard lock(mutex);
        listening = false;
    }
    // Returns a copy taken under the lock, so a hook that fires later cannot change the list the
    // test inspects.
    QStringList heard() const {
        const std::lock_guard lock(mutex);
        return calls;
    }
};

// RTLD_NEXT skips this executable's own definition and finds the next one in lookup order. Without
// it, each wrapper would find itself and recurse forever.
template <typename F> F* next(const char* name) { return reinterpret_cast<F*>(::dlsym(RTLD_NEXT, name)); }

} // namespace file_calls

extern "C" {
int fsync(int fd) {
    // The sync is noted before the real call, so it is recorded even if that call fails.
    file_calls::note([fd] { return QStringLiteral("sync ") + file_calls::pathOf(fd); });
    // A function-local static resolves the real function once, and C++ makes that first
    // initialisation thread-safe.
    static auto* real = file_calls::next<int(int)>("fsync");
    return real(fd);
}
int fdatasync(int fd) {
    file_calls::note([fd] { return QStringLiteral("sync ") + file_calls::pathOf(fd); });
    static auto* real = file_calls::next<int(int)>("fdatasync");
    return real(fd);
}
// A new name given to a file: only the ones that took effect are heard.
int rename(const char* from, const char* to) {
    static auto* real = file_calls::next<int(const char*, const char*)>("rename");
    const int done = real(from, to);
    // Noted only after success, so a failed rename never counts as a logo taking its place.
    if (done == 0) file_calls::note([to] { return QStringLiteral("place ") + QFile::decodeName(to); });
    return done;
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static auto* real = file_calls::next<int(int, const char*, int, const char*, int)>("linkat");
    const int done = real(fromDir, from, toDir, to, flags);
    // A file put in place by linking counts as placed, just like a renamed one, so the ordering
    // check holds whichever way the store places its file.
    if (done == 0) file_calls::note([to] { return QStringLiteral("place ") + QFile::decodeName(to); });
    return done;
}
}

namespace {

// The namespace attributes given to every generated root, so prefixed attributes such as
// `xlink:href` in the cases are declared.
const char* kNS = R"(xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")";

// The root's attributes come from `root`, so each case sets or breaks the size. The default body
// is a single visible 10 x 10 red rectangle.
QByteArray svg(const QString& root, const QString& body = QStringLiteral("<rect width=\"10\" height=\"10\" fill=\"red\"/>")) {
    return (QStringLiteral("<svg %1 %2>%3</svg>").arg(QLatin1String(kNS), root, body)).toUtf8();
}

// All openings come before all closings. For example, n = 3 gives `<g><g><g></g></g></g>` inside
// the root, three levels below it.
QByteArray nested(const QString& open, const QString& close, int n) {
    QString body;
    for (int i = 0; i < n; ++i) body += open;
    for (int i = 0; i < n; ++i) body += close;
    return svg(QStringLiteral("width=\"10\" height=\"10\""), body);
}

// `levels` layers over one rectangle, each drawing the layer below twice
// through `reference` ("<use href=\"#%1\"/>" or a mask attribute), the top
// layer drawn once: few elements that stand for 2^levels copies.
QByteArray layered(int levels, const QString& element, const QString& reference) {
    // Layer l0 holds one 1 x 1 rectangle, and each layer i refers twice to layer i-1. With levels
    // = 10 that is 11 definitions and about 21 references, yet drawing the top layer would draw
    // 2^10 = 1024 rectangles.
    QString body = QStringLiteral("<defs><%1 id=\"l0\"><rect width=\"1\" height=\"1\"/></%1>").arg(element);
    for (int i = 1; i <= levels; ++i) {
        const QString below = QStringLiteral("l%1").arg(i - 1);
        body += QStringLiteral("<%1 id=\"l%2\">").arg(element).arg(i) + reference.arg(below).repeated(2) +
                QStringLiteral("</%1>").arg(element);
    }
    // The top layer is referred to once, outside the definitions; that is the only thing the
    // document draws directly.
    body += QStringLiteral("</defs>") + reference.arg(QStringLiteral("l%1").arg(levels));
    return svg(QStringLiteral("width=\"10\" height=\"10\""), body);
}

// The document in UTF-16 or UTF-32, without a byte order mark.
QByteArray unmarked(const QByteArray& utf8, QStringConverter::Encoding encoding) {
    // The UTF-8 text is decoded and encoded again in a single call, giving the same document in
    // another encoding that nothing marks.
    return QStringEncoder(encoding, QStringConverter::Flag::Stateless)(QString::fromUtf8(utf8));
}

// A JPEG carrying an EXIF orientation, made from four coloured quadrants.
QByteArray jpegWithOrientation(int orientation) {
    // Four quadrants: red at top left, green at top right, blue at bottom left, white at bottom
    // right. After turning the picture upright, the colours in its two top corners tell which of
    // the eight orientations was applied.
    QImage img(300, 200, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 150, 100, Qt::red);
    p.fillRect(150, 0, 150, 100, Qt::green);
    p.fillRect(0, 100, 150, 100, Qt::blue);
    p.fillRect(150, 100, 150, 100, Qt::white);
    p.end();
    QByteArray jpeg;
    QBuffer b(&jpeg);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 95);
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                                            // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);                          // Orientation, SHORT, 1
    tiff += QByteArray(1, '\0') + QByteArray(1, char(orientation)) + QByteArray(2, '\0');
    tiff += QByteArray(4, '\0');                                                // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    // The length field counts the payload plus its own two bytes, but not the marker, and is
    // written high byte first.
    const quint16 length = quint16(payload.size() + 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xFF);
    app1 += payload;
    // The segment goes right after the first two bytes of the saved JPEG, ahead of everything the
    // encoder wrote.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// The length field counts only the data. The CRC-32 covers the type and the data, but not the
// length, so a reader checking sums accepts these chunks.
QByteArray chunk(const char* type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
    return out + crc;
}

// A PNG whose header declares 10^9 x 10^9 pixels, followed by a little data.
QByteArray decompressionBomb() {
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(1000000000u, ihdr.data());
    qToBigEndian<quint32>(1000000000u, ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = 6;
    // One MiB of zeros compresses to far less than the declared size would need, so only a reader
    // that trusts the header would try to set aside memory for the full picture.
    QByteArray zeros(1 << 20, '\0');
    // compressBound gives the largest output compression could need; the buffer is then cut to the
    // size actually produced.
    QByteArray packed(compressBound(uLong(zeros.size())), '\0');
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(zeros.constData()), uLong(zeros.size()));
    packed.resize(int(packedSize));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", {});
}

// `n` circles as large as the picture, stroked: each costs the rasterizer
// its whole outline twice over.
QByteArray circles(int n) {
    // Each circle has radius 50, centred in a 100 x 100 picture, so it touches all four edges.
    return svg(QStringLiteral("width=\"100\" height=\"100\""),
               QStringLiteral("<circle cx=\"50\" cy=\"50\" r=\"50\" fill=\"none\" stroke=\"red\" stroke-width=\"3\"/>")
                   .repeated(n));
}

// One path of `n` segments, each from one side of the picture to the other,
// stroked; or, `small`, a filled outline of short segments.
QByteArray zigzag(int n, bool small) {
    // In the crossing form, x alternates between 0 and 100 and y is i*37 mod 100: i = 1 goes to
    // (100, 37), i = 2 to (0, 74). In the small form, points lie on a circle of radius 40 around
    // (50, 50), with a step of 0.00314 radians, so 2,000 segments make about one full turn.
    QString d = QStringLiteral("M0 0");
    for (int i = 0; i < n; ++i)
        d += small ? QStringLiteral(" L%1 %2").arg(50 + 40 * std::cos(i * 0.00314)).arg(50 + 40 * std::sin(i * 0.00314))
                   : QStringLiteral(" L%1 %2").arg(i % 2 ? 100 : 0).arg(i * 37 % 100);
    const QString paint = small ? QStringLiteral("fill=\"red\"") : QStringLiteral("fill=\"none\" stroke=\"red\"");
    return svg(QStringLiteral("width=\"100\" height=\"100\""), QStringLiteral("<path d=\"%1\" %2/>").arg(d, paint));
}

// A logo's drawing: `n` small shapes, filled and outlined, over a background.
QByteArray smallShapes(int n) {
    // Centres are 5 + i*7 mod 90 and 5 + i*13 mod 90; for i = 20 that is (55, 80). Every circle
    // therefore stays inside the 100 x 100 picture.
    QString body = QStringLiteral("<rect width=\"100\" height=\"100\" fill=\"white\"/>");
    for (int i = 0; i < n; ++i)
        body += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2\" fill=\"blue\" stroke=\"black\" stroke-width=\"0.5\"/>")
                    .arg(5 + i * 7 % 90)
                    .arg(5 + i * 13 % 90);
    return svg(QStringLiteral("width=\"100\" height=\"100\""), body);
}

QByteArray png(int w, int h, QColor color) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// Members are built in the order declared, so `dir` and `defaults` exist before `storage`'s
// constructor uses them.
struct Storage {
    TempDir dir;
    TempDefaults defaults;
    QStringList logged;
    QString stamp;
    WinCardBrandStorage storage{*defaults, dir.file(QStringLiteral("brand")),
                                [this](const QString& l) { logged << l; }, QString(), std::nullopt,
                                [this](const QString& s) {
                                    stamp = s;
                                    defaults->setString(QStringLiteral("winCardLogoStamp"), s);
                                }};

    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.file(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // The store imports only from a path, so the bytes are written to a file in the test directory
    // first.
    std::optional<QString> importBytes(const QString& name, const QByteArray& bytes) {
        return storage.importLogo(write(name, bytes));
    }
    // Reads the stored PNG's "Description" text and parses it as JSON. nlohmann throws if the text
    // is not JSON, which fails the test.
    nlohmann::json provenance() const {
        QImageReader r(storage.logoURL());
        return nlohmann::json::parse(r.text(QStringLiteral("Description")).toStdString());
    }
    QImage stored() const { return QImage(storage.logoURL()); }
};

} // namespace

// Each case is one document screened by SafeWinCardSVG::accepts alone, without drawing. References
// may point only inside the document, and one encoding is allowed. Caps bound depth, tags, numbers
// and how many copies references can multiply into.
TEST(SafeWinCardSVG, AllowList) {
    const QString sized = QStringLiteral("width=\"10\" height=\"10\"");
    const QString gradient = QStringLiteral(
        "<defs><linearGradient id=\"grad1\"><stop offset=\"0\" stop-color=\"red\"/></linearGradient></defs>");
    struct Case {
        const char* what;
        QByteArray bytes;
        bool accepted;
    };
    // A mark followed by each QChar's two bytes in the machine's own order: a UTF-16 file with its
    // mark, which must be refused like the unmarked ones.
    QByteArray utf16 = QByteArray("\xFF\xFE", 2);
    for (QChar c : QString::fromUtf8(svg(sized))) utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
    // The limit cases come in pairs one step apart: one `g` fewer than maxDepth is accepted and
    // maxDepth refused. Every document also contains the root, so the accepted and refused tag
    // counts differ by exactly one rectangle. Layered references drawing 2^10 copies pass, but
    // 2^31 copies are refused through uses and through masks. So are a group that uses itself and
    // two groups that use each other. A gradient used by 2,000 rectangles passes, because sharing
    // one definition multiplies nothing.
    const Case cases[] = {
        {"plain drawing", svg(sized), true},
        {"px and blanks in the root size", svg(QStringLiteral("width=\" 120px \" height=\"80\"")), true},
        {"root in capitals", QByteArray("<SVG width=\"5\" height=\"5\"><rect width=\"5\" height=\"5\"/></SVG>"), true},
        {"gradient reference", svg(sized, gradient + QStringLiteral("<rect width=\"5\" height=\"5\" fill=\"url(#grad1)\"/>")), true},
        {"reference with blanks and quotes", svg(sized, QStringLiteral("<rect fill=\"url( '#a.b:c-d' )\"/>")), true},
        {"use of a local symbol", svg(sized, QStringLiteral("<symbol id=\"i\"><rect width=\"2\" height=\"2\"/></symbol><use href=\"#i\"/><use xlink:href=\"#i\"/>")), true},
        {"UTF-8 declaration", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + svg(sized), true},
        {"document type", QByteArray("<!DocType svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">") + svg(sized), false},
        {"entity", QByteArray("<!DOCTYPE s [<!ENTITY x \"y\">]>") + svg(sized, QStringLiteral("<title>&x;</title>")), false},
        {"undeclared entity", svg(sized, QStringLiteral("<title>&x;</title>")), false},
        {"script", svg(sized, QStringLiteral("<script>alert(1)</script>")), false},
        {"event attribute", svg(sized, QStringLiteral("<rect onLoad=\"alert(1)\"/>")), false},
        {"data href", svg(sized, QStringLiteral("<use href=\"data:image/svg+xml;base64,PHN2Zz4=\"/>")), false},
        {"outside xlink href", svg(sized, QStringLiteral("<use xlink:href=\"https://example.com/a.svg#i\"/>")), false},
        {"outside url", svg(sized, QStringLiteral("<rect fill=\"url(https://example.com/x)\"/>")), false},
        {"url inside style", svg(sized, QStringLiteral("<rect style=\"fill:url(#a)\"/>")), false},
        {"url followed by a word", svg(sized, QStringLiteral("<rect fill=\"url(#a) red\"/>")), false},
        {"CSS escape", svg(sized, QStringLiteral("<rect style=\"fill:\\75 rl(x)\"/>")), false},
        {"at sign", svg(sized, QStringLiteral("<rect class=\"a@b\"/>")), false},
        {"base address", svg(sized, QStringLiteral("<g xml:base=\"https://example.com/\"/>")), false},
        {"UTF-16 declaration", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + svg(sized), false},
        {"UTF-16 bytes", utf16, false},
        {"UTF-16 LE without a mark", unmarked(svg(sized), QStringConverter::Utf16LE), false},
        {"UTF-16 BE without a mark", unmarked(svg(sized), QStringConverter::Utf16BE), false},
        {"UTF-32 without a mark", unmarked(svg(sized), QStringConverter::Utf32LE), false},
        {"UTF-8 with its mark", QByteArray("\xEF\xBB\xBF") + svg(sized), true},
        {"stylesheet instruction", QByteArray("<?xml-stylesheet href=\"a.css\"?>") + svg(sized), false},
        {"processing instruction", svg(sized, QStringLiteral("<?php x ?>")), false},
        {"image element", svg(sized, QStringLiteral("<image href=\"#a\"/>")), false},
        {"prefixed element", svg(sized, QStringLiteral("<svg:rect/>")), false},
        {"percent width", svg(QStringLiteral("width=\"100%\" height=\"10\"")), false},
        {"upper-case unit", svg(QStringLiteral("width=\"12PX\" height=\"10\"")), false},
        {"zero width", svg(QStringLiteral("width=\"0\" height=\"10\"")), false},
        {"no height", svg(QStringLiteral("width=\"10\"")), false},
        {"first element not svg", QByteArray("<g><svg width=\"1\" height=\"1\"/></g>"), false},
        {"deep nesting", nested(QStringLiteral("<g>"), QStringLiteral("</g>"), SafeWinCardSVG::maxDepth), false},
        {"nesting within the cap", nested(QStringLiteral("<g>"), QStringLiteral("</g>"), SafeWinCardSVG::maxDepth - 1), true},
        {"use fan-out", svg(sized, QStringLiteral("<symbol id=\"a\"><rect/></symbol>") + QStringLiteral("<use href=\"#a\"/>").repeated(SafeWinCardSVG::maxUseElements + 1)), false},
        {"layered uses", layered(31, QStringLiteral("g"), QStringLiteral("<use href=\"#%1\"/>")), false},
        {"layered uses drawing 2^10 copies", layered(10, QStringLiteral("g"), QStringLiteral("<use xlink:href=\"#%1\"/>")), true},
        {"layered masks", layered(31, QStringLiteral("mask"), QStringLiteral("<rect mask=\"url(#%1)\"/>")), false},
        {"a use inside what it draws", svg(sized, QStringLiteral("<g id=\"a\"><rect/><use href=\"#a\"/></g>")), false},
        {"two groups drawing each other", svg(sized, QStringLiteral("<g id=\"a\"><use href=\"#b\"/></g><g id=\"b\"><use href=\"#a\"/></g>")), false},
        {"a gradient shared by many shapes", svg(sized, gradient + QStringLiteral("<rect fill=\"url(#grad1)\"/>").repeated(2000)), true},
        {"as many tags as the text may hold", svg(sized, QStringLiteral("<rect/>").repeated(SafeWinCardSVG::maxTags - 2)), true},
        {"a tag more", svg(sized, QStringLiteral("<rect/>").repeated(SafeWinCardSVG::maxTags - 1)), false},
        // (the namespaces' addresses hold a few numbers too)
        {"nearly as many numbers as the text may hold", svg(sized, QStringLiteral("<path d=\"M%1\"/>").arg(QStringLiteral("1 ").repeated(SafeWinCardSVG::maxNumbers - 20))), true},
        {"more numbers, written as full stops", svg(sized, QStringLiteral("<path d=\"M1%1\"/>").arg(QStringLiteral(".5").repeated(SafeWinCardSVG::maxNumbers / 2))), false},
        {"not UTF-8", QByteArray("<svg width=\"1\" height=\"1\"><title>\xC3\x28</title></svg>"), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeWinCardSVG::accepts(c.bytes), c.accepted) << c.what;
}

// An SVG is recognised by its extension in any letter case, while other images are recognised by
// their content. So a PNG named .jpg is taken, but SVG text named .png is not. A drawing that
// parses but would be too costly to draw, or that leaves nothing visible, gets the same read
// message as a file that is not an image.
TEST(WinCardBrandStorage, ImportTable) {
    const QString read = WinCardBrandStorage::readMessage;
    const QString big = WinCardBrandStorage::sizeMessage;
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        std::optional<QString> message;
    };
    const QByteArray transparent = svg(QStringLiteral("width=\"10\" height=\"10\""), QStringLiteral("<rect width=\"10\" height=\"10\" fill=\"none\"/>"));
    QImage gifImage(8, 8, QImage::Format_RGB32);
    const Case cases[] = {
        {"PNG", QStringLiteral("a.png"), png(64, 32, Qt::red), std::nullopt},
        {"PNG named JPG", QStringLiteral("a.jpg"), png(64, 32, Qt::red), std::nullopt},
        {"SVG, any case of extension", QStringLiteral("a.SVG"), svg(QStringLiteral("width=\"10\" height=\"20\""), QStringLiteral("<rect width=\"10\" height=\"20\" fill=\"red\"/>")), std::nullopt},
        {"SVG without its extension", QStringLiteral("a.png"), svg(QStringLiteral("width=\"10\" height=\"20\"")), read},
        {"fully transparent SVG", QStringLiteral("t.svg"), transparent, read},
        {"refused SVG", QStringLiteral("s.svg"), svg(QStringLiteral("width=\"10\" height=\"10\""), QStringLiteral("<script/>")), read},
        {"not an image", QStringLiteral("a.png"), QByteArray("hello"), read},
        {"decompression bomb", QStringLiteral("bomb.png"), decompressionBomb(), read},
        {"99,990 stroked circles the size of the picture", QStringLiteral("circles.svg"), circles(99'990), read},
        {"a path of 110,000 segments across the picture", QStringLiteral("path.svg"), zigzag(110'000, false), read},
        // Few enough to parse, too costly to draw.
        {"5,000 stroked circles the size of the picture", QStringLiteral("circles.svg"), circles(5'000), read},
        {"a path of 20,000 segments across the picture", QStringLiteral("path.svg"), zigzag(20'000, false), read},
        {"a logo of 300 small shapes, filled and stroked", QStringLiteral("logo.svg"), smallShapes(300), std::nullopt},
        {"a filled path of 2,000 short segments", QStringLiteral("outline.svg"), zigzag(2'000, true), std::nullopt},
    };
    // A fresh Storage for each case means no earlier logo or stamp can hide a failed import.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Storage s;
        EXPECT_EQ(s.importBytes(c.name, c.bytes), c.message);
        // A success must both leave a stored file and report a stamp; a refusal must do neither.
        EXPECT_EQ(QFile::exists(s.storage.logoURL()), !c.message);
        EXPECT_EQ(s.stamp.isEmpty(), bool(c.message));
    }
}

// A file of exactly maxFileBytes zeros passes the size check and fails only as an image, while one
// byte more gets the size message, so the limit is inclusive. A FIFO and a directory both get the
// read message instead of blocking the import or being read as files.
TEST(WinCardBrandStorage, SizeLimitsAndOddFiles) {
    Storage s;
    QFile exact(s.dir.file(QStringLiteral("exact.png")));
    ASSERT_TRUE(exact.open(QIODevice::WriteOnly));
    exact.resize(WinCardBrandStorage::maxFileBytes);
    exact.close();
    EXPECT_EQ(s.storage.importLogo(exact.fileName()), WinCardBrandStorage::readMessage); // passes the size test
    QFile over(s.dir.file(QStringLiteral("over.png")));
    ASSERT_TRUE(over.open(QIODevice::WriteOnly));
    over.resize(WinCardBrandStorage::maxFileBytes + 1);
    over.close();
    EXPECT_EQ(s.storage.importLogo(over.fileName()), WinCardBrandStorage::sizeMessage);
    const QString fifo = s.dir.file(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(s.storage.importLogo(fifo), WinCardBrandStorage::readMessage);
    EXPECT_EQ(s.storage.importLogo(s.dir.path()), WinCardBrandStorage::readMessage);
    EXPECT_FALSE(QFile::exists(s.storage.logoURL()));
}

// Refused before a decoder is asked for the declared size: picked by the
// user, or in the stored logo's place (where a logo of an older build's
// folder is copied as it is).
TEST(WinCardBrandStorage, AChunkLongerThanTheFileIsRefusedBeforeAnyReaderSeesIt) {
    // Peak memory is measured across every lying PNG, so a reader that allocated for a header's
    // claims would push the rise past farBelowTheClaims.
    const qint64 before = testing_support::peakMemory();
    for (const auto& lying : testing_support::lyingPngs()) {
        SCOPED_TRACE(lying.name);
        // Each lying file is tried twice. First it is picked directly. Then a good logo is
        // imported, and the lying bytes are written over it on disk. Reading that stored logo back
        // must fail and log the warning exactly once.
        Storage s;
        EXPECT_EQ(s.importBytes(QStringLiteral("lying.png"), lying.bytes), WinCardBrandStorage::readMessage);
        ASSERT_EQ(s.importBytes(QStringLiteral("a.png"), png(100, 100, Qt::red)), std::nullopt);
        s.write(QStringLiteral("brand/logo.png"), lying.bytes);
        EXPECT_FALSE(s.storage.current());
        EXPECT_EQ(s.logged, QStringList{WinCardBrandStorage::unreadableWarning});
    }
    EXPECT_LT(testing_support::peakMemory() - before, testing_support::farBelowTheClaims);
}

// A picked image is decoded only while its decoder walks through few enough
// pixels (40 million in a PNG, 200 million in a JPEG) and holds little at once
// (64 MiB): a PNG of 8-bit colour, not interlaced, is scaled row by row; any
// other PNG is decoded whole (a palette or grey at a byte a pixel, interlaced
// colour at 4, 16 bits a sample at 8); a JPEG is held at the eighths it is
// scaled to, and a progressive one with every coefficient, 2 bytes each. A
// JPEG's scans (each a pass over the whole image) and its metadata segments
// are bounded too; so is what the walk over its segments cannot follow.
TEST(WinCardBrandStorage, APickedImageIsDecodedOnlyWhileItsDecoderHoldsLittle) {
    using namespace testing_support;
    const auto made = [](int w, int h, bool interlaced, int depth, int colour = 6) {
        // Channels follow the PNG colour type: 6 gives 4, 4 gives 2, 2 gives 3, and any other type
        // (grey, palette) gives 1. Bits per pixel are channels times the sample depth.
        const int channels = colour == 6 ? 4 : colour == 4 ? 2 : colour == 2 ? 3 : 1;
        return pngFile(pngHeader(w, h, interlaced, depth, colour),
                       pngImageData(w, h, interlaced, channels * depth, false, Z_BEST_SPEED));
    };
    const auto flat = [](QSize size, QImage::Format format, const char* as) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        QByteArray out;
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        image.convertToFormat(format).save(&b, as, QByteArrayView(as) == "jpeg" ? 90 : -1);
        return out;
    };
    // A small progressive JPEG whose scans the later cases repeat or pad. `firstScan` is where its
    // first scan begins.
    const QByteArray smallJPEG = smoothPicture(QSize(640, 480), "jpeg", true);
    const qsizetype firstScan = smallJPEG.indexOf(QByteArray("\xFF\xDA", 2));
    struct Case {
        const char* what;
        QByteArray bytes;
        bool taken;
    };
    // Worked limits: 1-bit grey 8000 x 5000 is exactly 40,000,000 pixels, and 8001 x 5000 passes
    // that. Interlaced grey and alpha 4096 x 4096 at 4 bytes a pixel is exactly 64 MiB, and one
    // row more is over. 16-bit 2896 x 2897 at 8 bytes is 67,117,696 bytes, just over 67,108,864. A
    // palette logo of 5000 x 5000 holds 25 million bytes whole. A baseline camera JPEG of 24
    // million pixels is taken, but a progressive one of that size is refused while a
    // 12.2-million-pixel one is not.
    const Case cases[] = {
        {"PNG 4096 x 4096", smoothPicture(QSize(4096, 4096), "png"), true},
        {"a logo of 5000 x 5000", flat(QSize(5000, 5000), QImage::Format_ARGB32, "png"), true},
        {"a banner of 6000 x 3000", flat(QSize(6000, 3000), QImage::Format_RGB32, "png"), true},
        {"a palette logo of 5000 x 5000", flat(QSize(5000, 5000), QImage::Format_Indexed8, "png"), true},
        {"a camera's JPEG of 6000 x 4000", smoothPicture(QSize(6000, 4000), "jpeg"), true},
        {"grey PNG of 1 bit 8000 x 5000", made(8000, 5000, false, 1, 0), true},
        {"grey PNG of 1 bit 8001 x 5000", made(8001, 5000, false, 1, 0), false},
        {"interlaced grey and alpha 4096 x 4096", made(4096, 4096, true, 8, 4), true},
        {"interlaced grey and alpha 4096 x 4097", made(4096, 4097, true, 8, 4), false},
        {"PNG of 16 bits 2048 x 2048", made(2048, 2048, false, 16), true},
        {"grey and alpha of 16 bits 2896 x 2897", made(2896, 2897, false, 16, 4), false},
        {"progressive JPEG 4032 x 3024 (a phone's photo)", smoothPicture(QSize(4032, 3024), "jpeg", true),
         true},
        {"progressive JPEG 6000 x 4000", smoothPicture(QSize(6000, 4000), "jpeg", true), false},
        {"progressive JPEG with 100 more scans", withAScanRepeated(smallJPEG, 100), false},
        {"progressive JPEG with a segment length of 0, then 200 more scans",
         smallJPEG.left(firstScan) + QByteArray("\xFF\xE0\0\0", 4) +
             withAScanRepeated(smallJPEG, 200).mid(firstScan),
         false},
        {"JPEG with 3 MiB of comments", withComments(smallJPEG, 3LL << 20), true},
        {"JPEG with 5 MiB of comments", withComments(smallJPEG, 5LL << 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Storage s;
        EXPECT_EQ(s.importBytes(QStringLiteral("picked"), c.bytes),
                  c.taken ? std::nullopt : std::optional(WinCardBrandStorage::readMessage));
        if (c.taken) {
            // Every taken picture is stored at 512 pixels on its longer side, whatever its source
            // size.
            EXPECT_EQ(std::max(s.stored().width(), s.stored().height()), 512);
        }
    }
}

// A logo read whole and shrunk here comes out as the decoder would have
// scaled it: each pixel the average of those it stands for.
TEST(WinCardBrandStorage, ALogoReadWholeIsShrunkToItsAverage) {
    // Alternating red and blue pixels in a palette picture, which is decoded whole and shrunk
    // here. A nearest-pixel shrink would give pure red or blue, while averaging gives about 128 of
    // each.
    QImage image(1000, 600, QImage::Format_Indexed8);
    image.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, (x + y) % 2); // a fine check of red and blue
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "png");
    Storage s;
    ASSERT_EQ(s.importBytes(QStringLiteral("check.png"), bytes), std::nullopt);
    const QImage stored = s.stored();
    // The width goes from 1000 to 512, and the height to 600 * 512 / 1000 = 307.2, stored as 307.
    EXPECT_EQ(stored.size(), QSize(512, 307));
    for (const QPoint p : {QPoint(0, 0), QPoint(255, 150), QPoint(100, 100)}) {
        const QColor c = stored.pixelColor(p);
        EXPECT_NEAR(c.red(), 128, 24);
        EXPECT_NEAR(c.blue(), 128, 24);
        EXPECT_EQ(c.green(), 0);
        EXPECT_EQ(c.alpha(), 255);
    }
}

// A stored logo is a file this program wrote: at most 512 pixels and a short
// description record. A larger one, such as one carrying megabytes of text
// (within what any picked PNG may carry), is refused without being decoded.
TEST(WinCardBrandStorage, AStoredLogoLargerThanTheStoreWritesIsRefused) {
    using namespace testing_support;
    // Each keyword carries its terminating NUL, and three chunks of 1 MiB of text follow it.
    // Picked, such a file is accepted, but the same bytes found where the store keeps its logo are
    // refused.
    const QByteArray texts =
        pngChunk("tEXt", QByteArray("Comment", 8) + QByteArray(1 << 20, 'x')).repeated(3);
    const QByteArray logo = withChunks(provenancePNG(512, 512), texts);
    Storage s;
    ASSERT_EQ(s.importBytes(QStringLiteral("picked.png"), logo), std::nullopt);
    ASSERT_TRUE(s.storage.current());
    s.write(QStringLiteral("brand/logo.png"), logo);
    EXPECT_FALSE(s.storage.current());
    EXPECT_EQ(s.logged, QStringList{WinCardBrandStorage::unreadableWarning});
}

// A FIFO put in the stored logo's place is never opened as a file: that
// would hang the start (here a writer waits to feed it the logo's bytes).
TEST(WinCardBrandStorage, AFifoInTheLogosPlaceIsUnreadable) {
    // A FIFO takes the place of a real stored logo, and a writer waits to feed it that logo's own
    // bytes. current() must then report nothing and warn once, rather than block on open.
    Storage s;
    ASSERT_EQ(s.importBytes(QStringLiteral("a.png"), png(100, 100, Qt::red)), std::nullopt);
    ASSERT_TRUE(s.storage.current());
    QFile stored(s.storage.logoURL());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    stored.close();
    ASSERT_LT(bytes.size(), 60000);
    ASSERT_TRUE(QFile::remove(s.storage.logoURL()));
    testing_support::FeedingFifo fifo(s.storage.logoURL(), bytes);
    ASSERT_TRUE(fifo.made());
    EXPECT_FALSE(s.storage.current());
    EXPECT_EQ(s.logged, QStringList{WinCardBrandStorage::unreadableWarning});
}

// A logo takes its place (the first, then one replacing it) only once its
// bytes are on disk, so a crash leaves one whole logo or the other, never an
// empty or partial file.
TEST(WinCardBrandStorage, ALogoIsSyncedBeforeItTakesItsPlace) {
    Storage s;
    // The folder as the system names an open file's path; the logo as it was asked for.
    const QString folder = QFileInfo(s.dir.path()).canonicalFilePath() + QStringLiteral("/brand/");
    const QString logo = s.storage.logoURL();
    // Two imports: the first into an empty place, the second replacing it, so both the first write
    // and an overwrite are checked.
    for (const auto& [name, size] : {std::pair{"a.png", QSize(100, 100)}, std::pair{"b.png", QSize(50, 80)}}) {
        SCOPED_TRACE(name);
        const QString source = s.write(QString::fromLatin1(name), png(size.width(), size.height(), Qt::red));
        QStringList heard;
        {
            const file_calls::Listening listening;
            ASSERT_EQ(s.storage.importLogo(source), std::nullopt);
            heard = listening.heard();
        }
        // The folder ends with a slash, so only syncs of files inside the brand folder match, not
        // a sync of the folder itself.
        const auto synced = std::find_if(heard.cbegin(), heard.cend(), [&](const QString& call) {
            return call.startsWith(QStringLiteral("sync ") + folder);
        });
        const auto placed = std::find(heard.cbegin(), heard.cend(), QStringLiteral("place ") + logo);
        // The sync must be heard before the logo's path is placed; the joined list of calls is
        // printed to show the order when it is not.
        EXPECT_TRUE(synced != heard.cend() && synced < placed) << heard.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(s.stored().size(), size);
    }
}

TEST(WinCardBrandStorage, JpegOrientationsComeOutUpright) {
    // Expected colours of the top-left and top-right of the upright picture.
    const std::pair<QColor, QColor> expected[9] = {
        {}, {Qt::red, Qt::green}, {Qt::green, Qt::red}, {Qt::white, Qt::blue}, {Qt::blue, Qt::white},
        {Qt::red, Qt::blue}, {Qt::blue, Qt::red}, {Qt::white, Qt::green}, {Qt::green, Qt::white}};
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        Storage s;
        ASSERT_EQ(s.importBytes(QStringLiteral("photo.jpg"), jpegWithOrientation(o)), std::nullopt);
        // Orientations 5 to 8 swap the axes, so the 300 x 200 source comes out 200 x 300.
        const bool turned = o >= 5;
        const auto p = s.provenance();
        EXPECT_EQ(p.at("version"), 1);
        EXPECT_EQ(p.at("width").get<double>(), turned ? 200 : 300);
        EXPECT_EQ(p.at("height").get<double>(), turned ? 300 : 200);
        const QImage img = s.stored();
        ASSERT_EQ(img.size(), turned ? QSize(200, 300) : QSize(300, 200));
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
        };
        // Sampling at a quarter of the width and height lands well inside a quadrant, away from
        // the blurred JPEG edges. A tolerance of 40 a channel absorbs the JPEG's loss.
        EXPECT_TRUE(near(img.pixelColor(img.width() / 4, img.height() / 4), expected[o].first));
        EXPECT_TRUE(near(img.pixelColor(img.width() * 3 / 4, img.height() / 4), expected[o].second));
        const auto logo = s.storage.current();
        ASSERT_TRUE(logo && logo->logo);
        // The box is square for both upright sizes, and the logo's size is the upright source's
        // size.
        EXPECT_EQ(logo->logo->box, WinCardLogoBox::square);
        EXPECT_EQ(QSize(logo->logo->width, logo->logo->height), turned ? QSize(200, 300) : QSize(300, 200));
    }
}

TEST(WinCardBrandStorage, DecodedSizesFollowTheSource) {
    Storage s;
    ASSERT_EQ(s.importBytes(QStringLiteral("tall.svg"), svg(QStringLiteral("width=\"10\" height=\"20\""), QStringLiteral("<rect width=\"10\" height=\"20\" fill=\"red\"/>"))), std::nullopt);
    // The 10 x 20 SVG is stored at 256 x 512, half as wide as it is tall, with the longer side at
    // 512.
    EXPECT_EQ(s.stored().size(), QSize(256, 512));
    auto brand = s.storage.current();
    ASSERT_TRUE(brand && brand->logo);
    auto logo = brand->logo;
    EXPECT_EQ(QSize(logo->width, logo->height), QSize(150, 300));
    EXPECT_TRUE(s.storage.sourceIsSmall());

    ASSERT_EQ(s.importBytes(QStringLiteral("wide.png"), png(1600, 1000, Qt::blue)), std::nullopt);
    brand = s.storage.current();
    ASSERT_TRUE(brand && brand->logo);
    logo = brand->logo;
    EXPECT_EQ(logo->box, WinCardLogoBox::wide);
    // The 1600 x 1000 source gives a wide box of 320 x 200, keeping its ratio of 1.6.
    EXPECT_EQ(QSize(logo->width, logo->height), QSize(320, 200));
    EXPECT_FALSE(s.storage.sourceIsSmall());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(s.storage.logoURL()).constData(), &st), 0);
    // Only the owner may read or write the logo (0600) or enter the folder (0700).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(s.storage.directory()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WinCardBrandStorage, AnUnreadableLogoWarnsOncePerStamp) {
    Storage s;
    ASSERT_EQ(s.importBytes(QStringLiteral("a.png"), png(100, 100, Qt::red)), std::nullopt);
    s.defaults->setString(QStringLiteral("winCardLogoStamp"), s.stamp);
    // A second store on the same folder and defaults, using its remaining constructor defaults,
    // finds the logo through the stamp the first one saved.
    WinCardBrandStorage global(*s.defaults, s.storage.directory(), [&](const QString& l) { s.logged << l; });
    ASSERT_TRUE(global.current());
    QFile::remove(global.logoURL());
    // Calling current() twice with the file gone still logs one warning, because the warning is
    // tied to the stamp and not to each read.
    EXPECT_FALSE(global.current());
    EXPECT_FALSE(global.current());
    EXPECT_EQ(s.logged, QStringList{WinCardBrandStorage::unreadableWarning});
    // removeLogo clears the stamp, so the next failed read has nothing to warn about and the log
    // stays at one entry.
    global.removeLogo();
    EXPECT_EQ(s.defaults->stringValue(QStringLiteral("winCardLogoStamp")), QString());
    EXPECT_FALSE(global.current());
    EXPECT_EQ(s.logged.size(), 1);
}
