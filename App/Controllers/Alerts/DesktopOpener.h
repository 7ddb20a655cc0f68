#pragma once

#include <QUrl>

// Addresses handed to the desktop's own programs through xdg-open. xdg-open tells why it failed
// only on its error output and in its exit status (no browser or mail program set up); the user
// gets that in an alert on the main window instead, with the address to open by hand.
namespace desktopopener {

enum class Purpose {
    Show,   // a page, a mail or the help
    SignIn, // a service's sign-in page: the alert says to open the address by hand to sign in
};

// Starts xdg-open on the address and returns at once; false when xdg-open cannot be run (the caller
// says so). A failure xdg-open reports later is shown in an alert.
bool openURL(const QUrl& url, Purpose purpose = Purpose::Show);

// The same, with an alert also when xdg-open cannot be run at all.
void openURLOrSay(const QUrl& url, Purpose purpose = Purpose::Show);

// The alert's main text: what is missing for an address of this kind.
QString missingProgramText(const QUrl& url);

} // namespace desktopopener
