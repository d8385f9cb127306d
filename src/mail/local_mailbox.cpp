#include "mail/local_mailbox.h"

#include <array>
#include <limits>
#include <utility>

namespace lumarth::mail {
namespace {

using core::Json;

constexpr std::size_t kFieldCount = 11;
constexpr std::array<std::string_view, kFieldCount> kFields = {
    "id",   "owner",       "address", "provider",   "method",    "host",
    "port", "uidValidity", "lastUid", "lastScanAt", "lastError",
};

// The file may have been edited by hand: a key given twice must not silently pick one of its
// values.
constexpr core::JsonReadOptions kStrictRead{.reject_duplicate_keys = true};

using Reason = std::string;

Reason invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + core::json_unexpected(value) + ", expected " + std::string(expected);
}

std::expected<std::string, Reason> read_text(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<std::optional<std::string>, Reason> read_optional_text(const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    auto text = read_text(value);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// An unsigned integer up to `max`; a fraction, a negative number or a larger one is refused.
std::expected<std::uint64_t, Reason> read_unsigned(const Json& value, std::uint64_t max,
                                                   std::string_view type_name) {
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_number_integer()) {
        return std::unexpected("invalid value: " + core::json_unexpected(value) + ", expected " +
                               std::string(type_name));
    } else {
        return std::unexpected(invalid_type(value, type_name));
    }
    if (number > max) {
        return std::unexpected("invalid value: " + core::json_unexpected(value) + ", expected " +
                               std::string(type_name));
    }
    return number;
}

std::expected<std::optional<std::uint32_t>, Reason> read_optional_u32(const Json& value) {
    if (value.is_null()) return std::optional<std::uint32_t>();
    auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!number) return std::unexpected(number.error());
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*number));
}

std::expected<AuthMethod, Reason> read_method(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a method name"));
    const auto& name = value.get_ref<const std::string&>();
    auto method = auth_method_from_name(name);
    if (!method) {
        return std::unexpected("unknown variant `" + name +
                               "`, expected one of `app_password`, `google`, `microsoft`");
    }
    return *method;
}

// Reads the eleven values, each either present or (only where the field allows it) missing.
// `values[i]` is null for a missing value of an optional field.
std::expected<LocalMailbox, Reason> read_fields(
    const std::array<const Json*, kFieldCount>& values) {
    static const Json kNull = nullptr;
    auto at = [&](std::size_t i) -> const Json& { return values[i] ? *values[i] : kNull; };
    auto fail = [](std::size_t i, const Reason& reason) {
        return std::unexpected(reason + " at `" + std::string(kFields[i]) + "`");
    };
    // Required fields must be there at all.
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u, 6u}) {
        if (!values[i]) return std::unexpected("missing field `" + std::string(kFields[i]) + "`");
    }

    LocalMailbox out;
    auto id = read_text(at(0));
    if (!id) return fail(0, id.error());
    out.id = std::move(*id);
    auto owner = read_optional_text(at(1));
    if (!owner) return fail(1, owner.error());
    out.owner = std::move(*owner);
    auto address = read_text(at(2));
    if (!address) return fail(2, address.error());
    out.address = std::move(*address);
    auto provider = read_text(at(3));
    if (!provider) return fail(3, provider.error());
    out.provider = std::move(*provider);
    auto method = read_method(at(4));
    if (!method) return fail(4, method.error());
    out.method = *method;
    auto host = read_text(at(5));
    if (!host) return fail(5, host.error());
    out.host = std::move(*host);
    auto port = read_unsigned(at(6), std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!port) return fail(6, port.error());
    out.port = static_cast<std::uint16_t>(*port);
    auto uid_validity = read_optional_u32(at(7));
    if (!uid_validity) return fail(7, uid_validity.error());
    out.uid_validity = *uid_validity;
    auto last_uid = read_optional_u32(at(8));
    if (!last_uid) return fail(8, last_uid.error());
    out.last_uid = *last_uid;
    auto last_scan_at = read_optional_text(at(9));
    if (!last_scan_at) return fail(9, last_scan_at.error());
    out.last_scan_at = std::move(*last_scan_at);
    auto last_error = read_optional_text(at(10));
    if (!last_error) return fail(10, last_error.error());
    out.last_error = std::move(*last_error);
    return out;
}

Json optional_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_json(const std::optional<std::uint32_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string_view auth_method_name(AuthMethod method) {
    switch (method) {
        case AuthMethod::app_password:
            return "app_password";
        case AuthMethod::google:
            return "google";
        case AuthMethod::microsoft:
            return "microsoft";
    }
    return "app_password";
}

std::optional<AuthMethod> auth_method_from_name(std::string_view name) {
    for (AuthMethod method :
         {AuthMethod::app_password, AuthMethod::google, AuthMethod::microsoft}) {
        if (auth_method_name(method) == name) return method;
    }
    return std::nullopt;
}

Json local_mailbox_to_json(const LocalMailbox& mailbox) {
    Json out = Json::object();
    out["id"] = mailbox.id;
    out["owner"] = optional_json(mailbox.owner);
    out["address"] = mailbox.address;
    out["provider"] = mailbox.provider;
    out["method"] = std::string(auth_method_name(mailbox.method));
    out["host"] = mailbox.host;
    out["port"] = mailbox.port;
    out["uidValidity"] = optional_json(mailbox.uid_validity);
    out["lastUid"] = optional_json(mailbox.last_uid);
    out["lastScanAt"] = optional_json(mailbox.last_scan_at);
    out["lastError"] = optional_json(mailbox.last_error);
    return out;
}

std::expected<LocalMailbox, std::string> local_mailbox_from_json(const Json& value) {
    std::array<const Json*, kFieldCount> values{};
    if (value.is_array()) {
        if (value.size() != kFieldCount) {
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct LocalMailbox with 11 elements");
        }
        for (std::size_t i = 0; i < kFieldCount; ++i) values[i] = &value[i];
        return read_fields(values);
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct LocalMailbox"));
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (auto it = value.find(std::string(kFields[i])); it != value.end()) values[i] = &*it;
    }
    return read_fields(values);
}

std::expected<std::string, std::string> mailbox_list_to_text(
    const std::vector<LocalMailbox>& mailboxes) {
    Json list = Json::array();
    for (const LocalMailbox& mailbox : mailboxes) list.push_back(local_mailbox_to_json(mailbox));
    return core::json_dump_pretty(list);
}

std::expected<std::vector<LocalMailbox>, std::string> mailbox_list_from_text(
    std::string_view text) {
    auto parsed = core::json_parse(text, kStrictRead);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_array()) return std::unexpected(invalid_type(*parsed, "a sequence"));
    std::vector<LocalMailbox> out;
    out.reserve(parsed->size());
    for (const Json& element : *parsed) {
        auto mailbox = local_mailbox_from_json(element);
        if (!mailbox) return std::unexpected(mailbox.error());
        out.push_back(std::move(*mailbox));
    }
    return out;
}

std::string mail_secret_key(std::string_view mailbox_id) {
    return "mail:" + std::string(mailbox_id);
}

std::expected<std::string, std::string> oauth_secret_to_text(const OAuthSecret& secret) {
    Json out = Json::object();
    out["provider"] = secret.provider;
    out["refresh"] = secret.refresh;
    return core::json_dump_compact(out);
}

std::expected<OAuthSecret, std::string> oauth_secret_from_text(std::string_view text) {
    auto parsed = core::json_parse(text, kStrictRead);
    if (!parsed) return std::unexpected(parsed.error());
    const Json* values[2] = {nullptr, nullptr};
    if (parsed->is_array()) {
        if (parsed->size() != 2) {
            return std::unexpected("invalid length " + std::to_string(parsed->size()) +
                                   ", expected struct OAuthSecret with 2 elements");
        }
        values[0] = &(*parsed)[0];
        values[1] = &(*parsed)[1];
    } else if (parsed->is_object()) {
        for (std::size_t i = 0; i < 2; ++i) {
            auto it = parsed->find(i == 0 ? "provider" : "refresh");
            if (it == parsed->end()) {
                return std::unexpected(std::string("missing field `") +
                                       (i == 0 ? "provider" : "refresh") + "`");
            }
            values[i] = &*it;
        }
    } else {
        return std::unexpected(invalid_type(*parsed, "struct OAuthSecret"));
    }
    auto provider = read_text(*values[0]);
    if (!provider) return std::unexpected(provider.error());
    auto refresh = read_text(*values[1]);
    if (!refresh) return std::unexpected(refresh.error());
    return OAuthSecret{std::move(*provider), std::move(*refresh)};
}

}  // namespace lumarth::mail
