/*
 * Writes a dbus-daemon configuration into the bus's own temporary folder, starts the daemon in the
 * foreground and takes its address from the first line it prints, and the destructor stops it
 * again. With Keyring::neverStarts the configuration also names a service folder holding a secrets
 * service whose command is a shell loop that lives only while its parent does.
 */
#include "support/PrivateBus.h"

#include <QDir>
#include <QFile>

namespace testing_support {

namespace {

// Replaces any earlier content; when the file cannot be opened nothing is written and nothing is
// reported, so the daemon's start or address shows the failure.
void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
}

} // namespace

PrivateBus::PrivateBus(Keyring keyring) {
    QByteArray services;
    // For Keyring::none `services` stays empty, so the configuration lists no service folder.
    if (keyring == Keyring::neverStarts) {
        // Activation starts a process that never takes the name: a caller
        // waits for as long as it is willing to. It ends with the bus that
        // started it, so no test leaves it behind.
        QDir(dir_.path()).mkpath(QStringLiteral("services"));
        write(dir_.file(QStringLiteral("services/org.freedesktop.secrets.service")),
              "[D-BUS Service]\nName=org.freedesktop.secrets\n"
              "Exec=/bin/sh -c 'while kill -0 $PPID 2>/dev/null; do sleep 1; done'\n");
        // Spliced into the configuration below, after the auth line.
        services = "  <servicedir>" + QFile::encodeName(dir_.file(QStringLiteral("services"))) + "</servicedir>\n";
    }
    const QString config = dir_.file(QStringLiteral("session.conf"));
    // unix:dir lets the daemon make its socket inside the temporary folder; the open policy lets
    // any test connection own and address any name.
    write(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>session</type>\n"
                  "  <listen>unix:dir=" +
                      QFile::encodeName(dir_.path()) +
                      "</listen>\n"
                      "  <auth>EXTERNAL</auth>\n" +
                      services +
                      "  <policy context=\"default\">\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "  </policy>\n"
                      "</busconfig>\n");
    // Separate channels keep stderr out of stdout, where --print-address=1 puts only the address.
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // A daemon that never starts leaves address_ empty.
    if (!daemon_.waitForStarted()) return;
    // Waits up to 10 s for the address line; a daemon that exits first leaves readLine() empty, so
    // address_ is empty too.
    spinUntil([this] { return daemon_.canReadLine() || daemon_.state() == QProcess::NotRunning; }, 10000);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

// Sends SIGTERM and waits up to 5 s.
PrivateBus::~PrivateBus() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    daemon_.waitForFinished(5000);
}

} // namespace testing_support
