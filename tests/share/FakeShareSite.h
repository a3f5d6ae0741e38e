#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "share/CardRequest.h"
#include "support/FakeHttpServer.h"
#include "support/SiteRelay.h"

namespace share_testing {

using testing_support::FakeHttpServer;

// The PNG signature followed by filler up to `size` bytes: enough for every
// local check of an upload.
QByteArray pngOfSize(qsizetype size, char filler = 'x');

// The maker's site on 127.0.0.1: takes uploads and serves what was published.
// `publicRoot` is the root its replies name (the loopback root itself, or the
// maker's https root when requests reach it through relay()).
class FakeShareSite {
public:
    explicit FakeShareSite(FakeHttpServer& server, QUrl publicRoot = {});

    QUrl root() const { return root_; }
    QString hex(const QByteArray& png) const;
    QString pagePath(const QByteArray& png) const { return QStringLiteral("/share/card/") + hex(png); }
    QString imagePath(const QByteArray& png) const { return pagePath(png) + QStringLiteral(".png"); }

    // The replies of a site that did everything right.
    FakeHttpServer::Reply uploaded(const QByteArray& png) const;
    static FakeHttpServer::Reply page();
    static FakeHttpServer::Reply image(const QByteArray& png);
    // Upload, page and image answered as the real site would.
    void publish(const QByteArray& png);

private:
    FakeHttpServer& server_;
    QUrl root_;
};

using testing_support::relay;

// A request function that records what it was asked and answers `status`.
struct Recorder {
    QList<CardRequest> requests;
    int status = 500;
    CardRequestFunction function();
};

} // namespace share_testing
