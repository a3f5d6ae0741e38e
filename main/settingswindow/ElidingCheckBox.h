#pragma once

#include <QCheckBox>

// A check box whose label never widens its column: a label longer than the
// room it is given ends in "…", and the whole label is its tooltip. The text
// is plain ("&" is shown, not taken as a shortcut mark).
class ElidingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ElidingCheckBox(const QString& label, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    // The label as drawn at the present width.
    QString shownLabel() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int labelRoom() const;

    QString label_;
};
