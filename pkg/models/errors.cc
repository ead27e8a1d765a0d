/*
 * Defines the package's error constants at namespace scope; each may need dynamic initialisation,
 * so another source file's static initialiser can't count on them being built yet, the order
 * between files being undefined.
 */
#include "pkg/models/errors.h"

namespace models {

const errors::Error ErrAccountNotConnected("account not connected with IAM");
const errors::Error ErrNoS3BucketInRegion("no s3 bucket found in region");
const errors::Error ErrApplicationNil("application cannot be nil");
const errors::Error ErrApplicationRuntimeReadOnly("application runtime is read only");
const errors::Error ErrInvalidApplicationRuntime(
    "invalid application runtime, runtime must be lambda");
const errors::Error ErrLambdaNil("lambda cannot be nil");
const errors::Error ErrNoClaims("no caller claims in the request context");
const errors::Error ErrOtherOrganization("the organisation is not the caller's");

}  // namespace models
