/*
 * Builds the revenue error and the sentence the user sees for it.
 */
#include "revenue/RevenueHistoryError.h"

RevenueHistoryError::RevenueHistoryError(Case kind, QString text, int status)
    : kind_(kind), text_(std::move(text)), status_(status), what_(errorDescription().toStdString()) {}

QString RevenueHistoryError::errorDescription() const {
    // Every case except http returns its own text. For http, a 500 status gives "History could not
    // be read (HTTP 500). Try refreshing later."
    if (kind_ != Case::http) return text_;
    switch (status_) {
    case 401:
        return QStringLiteral("The provider did not accept this connection's key.");
    case 403:
        return QStringLiteral("This key cannot read the required history. Check its read permissions.");
    case 429:
        return QStringLiteral("The provider's request limit was reached. Try refreshing later.");
    default:
        return QStringLiteral("History could not be read (HTTP %1). Try refreshing later.").arg(status_);
    }
}
