// Plain error values of the server's packages: fixed texts without a code,
// made once before `main`. No operation here returns them; they are kept for
// the packages named beside each (workflow templates, git providers, ...)
// to return and for callers to compare against.
#pragma once

#include "pkg/errors/error.h"

namespace repkg::ierror {

// Workflow templates.
extern const errors::Error ErrDuplicateHook;
extern const errors::Error ErrTemplateNotFound;
extern const errors::Error ErrMissingDagField;
extern const errors::Error ErrTemplateMissing;
// GitLab client.
extern const errors::Error ErrEnvironmentNotFound;
// Git providers.
extern const errors::Error ErrGitNil;
extern const errors::Error ErrUnsupportedGitProvider;
extern const errors::Error ErrGithubConnectionNotFound;
extern const errors::Error ErrGitlabConnectionNotFound;
// Application repository (database).
extern const errors::Error ErrGitRepoAlreadyAssigned;

}  // namespace repkg::ierror
