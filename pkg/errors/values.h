// The tool's shared error values. They are made once, before `main`, and
// never change; code compares against them with `==` or reads the message.
#pragma once

#include "pkg/errors/error.h"

namespace errors {

extern const Error ErrMissingAuthorizationField;
extern const Error ErrInvalidPublicKey;
extern const Error ErrInvalidJwtToken;
extern const Error ErrOrgNameAlreadySet;
extern const Error ErrNameNotLetters;
extern const Error ErrAwsCredentialsNotFound;
extern const Error ErrEnvironmentHasDependencies;
extern const Error ErrJobNotFound;
extern const Error ErrEmptyEnvironmentName;
/// Returned by the environment-name check.
extern const Error ErrInvalidEnvironmentName;
extern const Error ErrInvalidAction;
extern const Error ErrUnsupportedInfra;
/// Returned by the file reader for a file type other than "yaml", "yml" and "json".
extern const Error ErrInvalidFileType;
/// Returned by the plain REST client's response check for a status of 400 or more.
extern const Error ErrErrorCodeInResponse;
extern const Error ErrPortsInUse;
extern const Error ErrAwsAccountNotConnected;

}  // namespace errors
