/*
 * Carries a failed request from the place that finds it to the place that answers it, as an
 * exception with a status and a message. Only the status is stored; the HTTP number, the gRPC
 * number and the name are worked out from it by static switch functions, which can also be used
 * without an exception. A new status needs a case in all three switches, or it is answered as an
 * internal error.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvi::server {

// The canonical error codes a document request can end with; each maps to an
// HTTP status for plain responses and to a numeric code for stream causes.
enum class FirestoreStatus {
    InvalidArgument,
    FailedPrecondition,
    Unauthenticated,
    PermissionDenied,
    NotFound,
    AlreadyExists,
    Aborted,
    ResourceExhausted,
    Unimplemented,
    Internal,
    Unavailable,
};

// registerRoutes sends what() to the client as it is, so a message must be fit for callers to
// read.
class FirestoreError : public std::runtime_error
{
public:
    FirestoreError(FirestoreStatus status, const std::string &message)
        : std::runtime_error(message)
        , m_status(status)
    {}

    FirestoreStatus status() const { return m_status; }
    int httpStatus() const { return httpStatusOf(m_status); }
    int grpcCode() const { return grpcCodeOf(m_status); }
    std::string_view statusName() const { return nameOf(m_status); }

    // Some statuses share a number, 400 for InvalidArgument and FailedPrecondition and 409 for
    // AlreadyExists and Aborted, so a client needs the name to tell them apart.
    static int httpStatusOf(FirestoreStatus status)
    {
        // There is no default label, so a compiler that checks enum switches can point out a
        // status without a case; Internal breaks out to the 500 below.
        switch (status) {
        case FirestoreStatus::InvalidArgument:
        case FirestoreStatus::FailedPrecondition:
            return 400;
        case FirestoreStatus::Unauthenticated:
            return 401;
        case FirestoreStatus::PermissionDenied:
            return 403;
        case FirestoreStatus::NotFound:
            return 404;
        case FirestoreStatus::AlreadyExists:
        case FirestoreStatus::Aborted:
            return 409;
        case FirestoreStatus::ResourceExhausted:
            return 429;
        case FirestoreStatus::Unimplemented:
            return 501;
        case FirestoreStatus::Unavailable:
            return 503;
        case FirestoreStatus::Internal:
            break;
        }
        return 500;
    }

    // The numbers are those of the gRPC standard and do not follow the order of the enum, so a
    // cast cannot replace the switch.
    static int grpcCodeOf(FirestoreStatus status)
    {
        switch (status) {
        case FirestoreStatus::InvalidArgument:
            return 3;
        case FirestoreStatus::FailedPrecondition:
            return 9;
        case FirestoreStatus::Unauthenticated:
            return 16;
        case FirestoreStatus::PermissionDenied:
            return 7;
        case FirestoreStatus::NotFound:
            return 5;
        case FirestoreStatus::AlreadyExists:
            return 6;
        case FirestoreStatus::Aborted:
            return 10;
        case FirestoreStatus::ResourceExhausted:
            return 8;
        case FirestoreStatus::Unimplemented:
            return 12;
        case FirestoreStatus::Unavailable:
            return 14;
        case FirestoreStatus::Internal:
            break;
        }
        return 13;
    }

    // The views point at string literals and stay valid for the whole run.
    static std::string_view nameOf(FirestoreStatus status)
    {
        switch (status) {
        case FirestoreStatus::InvalidArgument:
            return "INVALID_ARGUMENT";
        case FirestoreStatus::FailedPrecondition:
            return "FAILED_PRECONDITION";
        case FirestoreStatus::Unauthenticated:
            return "UNAUTHENTICATED";
        case FirestoreStatus::PermissionDenied:
            return "PERMISSION_DENIED";
        case FirestoreStatus::NotFound:
            return "NOT_FOUND";
        case FirestoreStatus::AlreadyExists:
            return "ALREADY_EXISTS";
        case FirestoreStatus::Aborted:
            return "ABORTED";
        case FirestoreStatus::ResourceExhausted:
            return "RESOURCE_EXHAUSTED";
        case FirestoreStatus::Unimplemented:
            return "UNIMPLEMENTED";
        case FirestoreStatus::Unavailable:
            return "UNAVAILABLE";
        case FirestoreStatus::Internal:
            break;
        }
        return "INTERNAL";
    }

private:
    FirestoreStatus m_status;
};

// Only builds the error; the caller has to throw it.
inline FirestoreError invalidArgument(const std::string &message)
{
    return FirestoreError(FirestoreStatus::InvalidArgument, message);
}

} // namespace quorvi::server
