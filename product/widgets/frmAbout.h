#pragma once

#include <QDialog>

class QLabel;
class QWidget;

// The about window: the product title and version on the blue title panel; the licences of the map data and of the
// libraries, and a link to the settings folder, in its body; the publisher's notice and the map data credits in the
// footer. A click on the window (not on the version or the link) closes it, as does Escape.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* AParent = nullptr);

    QWidget* Panel1;
    QLabel* lbTitle;
    QLabel* lbVersion;
    QWidget* Panel2;
    QLabel* lbLicences;
    QLabel* lbSettings; // a link that opens the settings folder
    QLabel* Label3;

    // The body: program and version, then the licences of the data and the libraries.
    static QString LicencesText();

    // The footer: the publisher's notice, then the credits of the built-in map service's data.
    static QString FooterText();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
};

// Creates the about window over AOwner, shows it modally and frees it when it closes.
void ShowAboutForm(QWidget* AOwner);
