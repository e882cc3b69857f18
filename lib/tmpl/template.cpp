/*
 * Manages a set of associated templates through handles that share one Common object. Every change
 * goes through Common::Update, which copies the current Snapshot, changes the copy and publishes
 * it. Executions take the current snapshot once with Get and run from it without holding any lock.
 * Parse builds its ParseOptions from the snapshot's delimiters and functions, then merges the
 * resulting trees into the copy by name.
 */
#include "lib/tmpl/template.hpp"

#include "lib/base/quote.hpp"
#include "lib/tmpl/parse.hpp"

#include <fmt/format.h>

#include <mutex>

namespace ostrel::tmpl {

// Everything an execution needs, immutable once published.
struct Template::Snapshot {
  // Keyed by template name; ExecEnv points straight into this map, so the snapshot must outlive
  // each execution that uses it.
  std::map<std::string, Tree> trees;
  FuncMap funcs;
  MissingKey missingKey = MissingKey::Default;
  Limits limits;
  std::string leftDelim;
  std::string rightDelim;
};

struct Template::Common {
  // Serialises changes (Funcs, Option, Parse, ...), so that a long Parse never holds up the
  // executions that only need mu for a moment.
  std::mutex writeMu;
  // Held only to read or swap the snap pointer, never while parsing or executing.
  std::mutex mu;
  std::shared_ptr<const Snapshot> snap; // guarded by mu; replaced, never changed in place

  // Returns a copy of the shared_ptr, so the caller keeps its snapshot alive even after a later
  // Update replaces snap.
  std::shared_ptr<const Snapshot> Get() {
    std::lock_guard lock(mu);
    return snap;
  }

  // Applies change to a copy of the snapshot and publishes the copy.
  template <class F>
  auto Update(F change) {
    std::lock_guard writeLock(writeMu);
    // Copying while holding writeMu means two concurrent updates cannot both start from the same
    // old snapshot and lose one change. Locks are always taken in the order writeMu, then mu.
    auto next = std::make_shared<Snapshot>(*Get());
    // The copy is published even when change reports an error. A failed Parse leaves its copy
    // unchanged, so the set stays as it was.
    auto result = change(*next);
    std::lock_guard lock(mu);
    snap = std::move(next);
    return result;
  }
};

Template Template::New(std::string name) {
  auto common = std::make_shared<Common>();
  // Update and Get dereference snap, so it must be set before any handle is returned.
  common->snap = std::make_shared<const Snapshot>();
  return Template(std::move(common), std::move(name));
}

Template Template::NewAssociated(std::string name) const {
  return Template(common_, std::move(name));
}

Template& Template::Funcs(const FuncMap& funcs) {
  common_->Update([&](Snapshot& s) {
    for (const auto& [n, f] : funcs) {
      s.funcs.insert_or_assign(n, f);
    }
    return 0;
  });
  return *this;
}

Error Template::Option(std::string_view option) {
  std::size_t eq = option.find('=');
  // Only the key "missingkey" is accepted, and it needs an '='. For example, "missingkey" alone
  // fails.
  if (eq == std::string_view::npos || option.substr(0, eq) != "missingkey") {
    return NewError(fmt::format("unrecognized option: {}", option));
  }
  std::string_view v = option.substr(eq + 1);
  MissingKey mk;
  // "invalid" and "default" both select the same behaviour.
  if (v == "invalid" || v == "default") {
    mk = MissingKey::Default;
  } else if (v == "zero") {
    mk = MissingKey::Zero;
  } else if (v == "error") {
    mk = MissingKey::Error;
  } else {
    return NewError(fmt::format("unrecognized option: {}", option));
  }
  common_->Update([&](Snapshot& s) {
    s.missingKey = mk;
    return 0;
  });
  return Error();
}

Template& Template::Delims(std::string left, std::string right) {
  common_->Update([&](Snapshot& s) {
    s.leftDelim = std::move(left);
    s.rightDelim = std::move(right);
    return 0;
  });
  return *this;
}

Template& Template::SetLimits(const Limits& limits) {
  common_->Update([&](Snapshot& s) {
    s.limits = limits;
    return 0;
  });
  return *this;
}

Error Template::Parse(std::string_view text) {
  return common_->Update([&](Snapshot& s) -> Error {
    ParseOptions opts;
    opts.leftDelim = s.leftDelim;
    opts.rightDelim = s.rightDelim;
    // Points into the unpublished copy, which stays alive for the whole Update. The lambda is only
    // used by tmpl::Parse inside it.
    const FuncMap* funcs = &s.funcs;
    opts.hasFunction = [funcs](std::string_view n) {
      // A name counts as defined if the set's functions or the built-ins contain it.
      return funcs->find(n) != funcs->end() || Builtins().find(n) != Builtins().end();
    };
    auto trees = tmpl::Parse(name_, text, opts);
    if (!trees) {
      return trees.error();
    }
    for (auto& [n, tree] : *trees) {
      auto old = s.trees.find(n);
      // For example, a later Parse with {{define "x"}}{{end}} keeps the earlier non-empty "x".
      if (old != s.trees.end() && IsEmptyTree(tree.root.get()) && old->second.root) {
        continue;
      }
      s.trees.insert_or_assign(n, std::move(tree));
    }
    return Error();
  });
}

std::optional<Template> Template::Lookup(std::string_view name) const {
  auto snap = common_->Get();
  // Only checks that the name exists now. The returned handle shares the set and reads whichever
  // snapshot is current when it executes.
  if (snap->trees.find(std::string(name)) == snap->trees.end()) {
    return std::nullopt;
  }
  return Template(common_, std::string(name));
}

std::vector<std::string> Template::DefinedNames() const {
  auto snap = common_->Get();
  std::vector<std::string> names;
  // std::map iterates in key order, which is why the names come out sorted.
  for (const auto& [n, _] : snap->trees) {
    names.push_back(n);
  }
  return names;
}

Error Template::Execute(std::string& out, const Value& data) const {
  // A single snapshot serves the whole run, so a concurrent Parse cannot change templates
  // mid-execution.
  auto snap = common_->Get();
  ExecEnv env{&snap->trees, &snap->funcs, snap->missingKey, snap->limits};
  return ExecuteTree(out, env, name_, data);
}

Error Template::ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const {
  auto snap = common_->Get();
  // Checked here so an unknown name gets this message instead of failing inside ExecuteTree.
  if (snap->trees.find(std::string(name)) == snap->trees.end()) {
    return NewError(fmt::format(
        "template: no template {} associated with template {}", GoQuote(name), GoQuote(name_)));
  }
  ExecEnv env{&snap->trees, &snap->funcs, snap->missingKey, snap->limits};
  return ExecuteTree(out, env, std::string(name), data);
}

} // namespace ostrel::tmpl
