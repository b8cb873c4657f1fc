/*
 * User names of the service layer: a name qualified with a domain is the
 * domain, one backslash and the user name. Credentials::parse_username
 * splits such a name (the same split as OruCredentials_ParseUsername of the
 * core's authentication library). Pure functions; any thread.
 */
#pragma once

#include <string>
#include <string_view>

namespace quor::credentials
{

/* A user name and its domain; domain is empty when the name has none. */
struct Username
{
    std::string domain;
    std::string user;

    bool operator==(const Username& other) const
    {
        return domain == other.domain && user == other.user;
    }
};

class Credentials
{
public:
    /* Splits text at its first backslash: domain before it, user after it
     * (empty when the backslash ends the text). Without a backslash the
     * domain is empty and the whole text is the user. */
    static Username parse_username(std::string_view text);
};

} // namespace quor::credentials
