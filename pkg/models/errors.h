// Error values of the models package, made once before `main`; callers
// compare against them.
#pragma once

#include "pkg/errors/error.h"

namespace models {

extern const errors::Error ErrAccountNotConnected;         // "account not connected with IAM"
extern const errors::Error ErrNoS3BucketInRegion;          // "no s3 bucket found in region"
extern const errors::Error ErrApplicationNil;              // "application cannot be nil"
extern const errors::Error ErrApplicationRuntimeReadOnly;  // "application runtime is read only"
extern const errors::Error ErrInvalidApplicationRuntime;
extern const errors::Error ErrLambdaNil;  // "lambda cannot be nil"

/// A look-up or write scoped by the caller found no caller claims (or no
/// organisation in them) in the request context; nothing was read.
extern const errors::Error ErrNoClaims;
/// A look-up named an organisation other than the caller's.
extern const errors::Error ErrOtherOrganization;

}  // namespace models
