#pragma once

#include <exception>
#include <string>

#include <QString>

// The one error of revenue reads. Its description is the sentence the user
// sees for the failed source.
class RevenueHistoryError : public std::exception {
public:
    enum class Case { invalidData, http, unsupported, excluded };

    static RevenueHistoryError invalidData(const QString& text) { return {Case::invalidData, text, 0}; }
    static RevenueHistoryError http(int status) { return {Case::http, QString(), status}; }
    static RevenueHistoryError unsupported(const QString& text) { return {Case::unsupported, text, 0}; }
    static RevenueHistoryError excluded(const QString& text) { return {Case::excluded, text, 0}; }

    Case kind() const { return kind_; }
    // The text of invalidData, unsupported and excluded; empty for http.
    const QString& text() const { return text_; }
    // The HTTP status of http; 0 otherwise.
    int status() const { return status_; }

    QString errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const RevenueHistoryError& a, const RevenueHistoryError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.status_ == b.status_;
    }

private:
    RevenueHistoryError(Case kind, QString text, int status);
    Case kind_;
    QString text_;
    int status_;
    std::string what_;
};

// A revenue read that stopped because its refresh run is no longer current
// (a newer run, cancel(), or the caller gave up). The steps take it as the
// order to stop without a word; it is never shown.
class RevenueCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the revenue read was cancelled"; }
};
