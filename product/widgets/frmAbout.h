#pragma once

#include <QDialog>

class QLabel;
class QWidget;

// The about window: the product title and version on the blue title panel, the publisher's notice and the map
// data credits in the footer. The same texts in every language. A click on the window (not on the version
// label) closes it, as does Escape.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* AParent = nullptr);

    QWidget* Panel1;
    QLabel* lbTitle;
    QLabel* lbVersion;
    QWidget* Panel2;
    QLabel* Label3;

    // The footer: the publisher's notice, then the credits of the built-in map service's data.
    static QString FooterText();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
};

// Creates the about window over AOwner, shows it modally and frees it when it closes.
void ShowAboutForm(QWidget* AOwner);
