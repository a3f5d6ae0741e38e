#include "usage/FunnelTransport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include "base/ApplicationEnd.h"
#include "usage/FunnelPing.h"
#include "platform/Defaults.h"

namespace {
FunnelTransport* instance = nullptr;
}

FunnelTransport& FunnelTransport::shared() {
    if (!instance) instance = new FunnelTransport; // lives to the end of the process
    return *instance;
}

FunnelTransport* FunnelTransport::existing() { return instance; }

QNetworkAccessManager* FunnelTransport::manager() {
    if (!manager_) {
        // Goes as the application object's destruction begins, while Qt still
        // runs (the shared session's reason, net/ApiSession).
        manager_ = new QNetworkAccessManager(QCoreApplication::instance());
        ApplicationEnd::releaseWith([] {
            if (instance) delete instance->manager_.data();
        });
        manager_->setCookieJar(nullptr);
        manager_->setCache(nullptr);
        manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return manager_;
}

QCoro::Task<> FunnelTransport::send(QByteArray body, QUrl endpoint) {
    if (body.isEmpty()) co_return;
    if (!FunnelPing::enabled(Defaults::standard())) co_return;
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("User-Agent", "BonkBell");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(FunnelPing::timeoutMs);
    // Read the switch a last time: off now, and nothing leaves.
    if (!FunnelPing::enabled(Defaults::standard())) co_return;
    QNetworkReply* reply = manager()->post(request, body);
    tasks_ << QPointer<QNetworkReply>(reply);
    // The reply's body is never kept.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    // A hard bound on the whole request, beside Qt's bound on a silent transfer.
    QTimer::singleShot(FunnelPing::timeoutMs, reply, [reply] { reply->abort(); });
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    tasks_.removeAll(QPointer<QNetworkReply>(reply));
    tasks_.removeAll(QPointer<QNetworkReply>());
    reply->deleteLater();
}

void FunnelTransport::cancelAll() {
    // Abort a copy: each abort finishes its reply, whose sender edits the list.
    const auto copy = tasks_;
    for (const auto& reply : copy)
        if (reply) reply->abort();
}
