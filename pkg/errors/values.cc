/*
 * Defines the shared error values, each a bare message without a payload. Since Error's `==`
 * compares text and payload pointer, any plain Error with the same words equals one of these, so
 * two entries with one text could not be told apart.
 */
#include "pkg/errors/values.h"

namespace errors {

// A namespace-scope const is normally private to its source file; the extern declarations in the
// header are what let other files link to these.
const Error ErrMissingAuthorizationField("missing authorization field in headers");
const Error ErrInvalidPublicKey("invalid public key found");
const Error ErrInvalidJwtToken("invalid jwt token found in header");
const Error ErrOrgNameAlreadySet("org name has been set can't set it again");
const Error ErrNameNotLetters("name contains characters other then just letters");
const Error ErrAwsCredentialsNotFound("aws credentials were not found");
const Error ErrEnvironmentHasDependencies(
    "environments has dependencies, you should delete them before deleting environment");
const Error ErrJobNotFound("job not found, try to redo the action");
const Error ErrEmptyEnvironmentName("empty field for environment name not allowed");
// The quoted pattern admits 1 to 31 characters: "a" and "dev2" match, "2dev" and "my-env" do not.
const Error ErrInvalidEnvironmentName(
    "environment name is invalid must contain only alphabet to start and then followed "
    "alphanumeric. Must be a match of this regex '^[a-z]([a-z0-9]{0,29}[a-z0-9])?$'");
const Error ErrInvalidAction("invalid action should be 'apply or 'destroy'");
const Error ErrUnsupportedInfra("unsupported infra");
const Error ErrInvalidFileType("invalid file type");
const Error ErrErrorCodeInResponse("error code in response");
const Error ErrPortsInUse(
    "one or more tcp/udp ports specified are already in use. a partial and inconsistent service "
    "configuration may be applied. please run zel app delete, fix the overlapping port "
    "configurations, and redeploy the application");
const Error ErrAwsAccountNotConnected("organization does not have specified AWS Account connected");

}  // namespace errors
