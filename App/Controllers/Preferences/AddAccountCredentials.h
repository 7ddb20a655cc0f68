#pragma once

#include <QString>

// What the add-account sheet holds for one service when Login or Enable is pressed: the text of
// its fields as typed (empty for fields the service's tab does not have).
struct AddAccountCredentials {
    QString username;
    QString password;
    // Fever: the server's address.
    QString domain;
};
