/*
 * Binds the three flags that name an application's target into a struct owned by the caller, which
 * must outlive flag parsing because the flags write through its pointers.
 */
#include "cmd/zel/cmd/registry/app_flags.h"

namespace cmd::registry {

void BindAppFlags(command::Command& c, AppFlags* flags, bool required) {
  c.Flags().String("env", "", &flags->env, "", "The name of the environment");
  c.Flags().String("cluster", "", &flags->cluster, "", "The name of the cluster");
  c.Flags().String("app", "", &flags->app, "", "The name of the application");
  if (!required) return;
  for (const char* name : {"env", "cluster", "app"}) c.MarkFlagRequired(name);
}

}  // namespace cmd::registry
