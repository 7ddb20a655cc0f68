#pragma once

#include <QString>

// Pieces shared by the clients that authorize in the user's browser (Pocket, Buffer).
namespace browserauth {

// A fresh random value for the "state" of one authorization: 32 hexadecimal digits.
QString randomState();
// A query value percent-encoded, so the authorization page reads it back whole.
QString encodedQueryValue(const QString& text);
// The user setting under the key, or the fallback when it holds nothing.
QString settingOr(const QString& key, const QString& fallback);

} // namespace browserauth
