/*
 * Defines shared error values that hold a text and no coded payload, so `Of` gives nullptr for
 * them. They are constructed during static initialisation, so initialisers of globals in other
 * source files cannot count on them being ready.
 */
#include "repkg/ierror/plain.h"

namespace repkg::ierror {

const errors::Error ErrDuplicateHook("duplicate hook not allowed");
const errors::Error ErrTemplateNotFound("template with name not found");
const errors::Error ErrMissingDagField("main template has missing dag field");
const errors::Error ErrTemplateMissing("template is missing");
const errors::Error ErrEnvironmentNotFound("environment not found");
const errors::Error ErrGitNil("git is nil");
const errors::Error ErrUnsupportedGitProvider("unsupported git provider");
const errors::Error ErrGithubConnectionNotFound("github connection information not found");
const errors::Error ErrGitlabConnectionNotFound("gitlab connection information not found");
const errors::Error ErrGitRepoAlreadyAssigned("git repo already assigned to application");

}  // namespace repkg::ierror
