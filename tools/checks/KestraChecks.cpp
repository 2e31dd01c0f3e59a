// The project's checks that judge code by its types: a clang plugin loaded into the build's
// own compiles of the production code (cmake/KestraChecks.cmake), so that it costs no parse
// of its own. A fault is a compile error, and the build stops on it.
//
// Four rules, each over the production files (app/, sdk/, platform/; not tests, fuzzers or
// benchmarks):
//
// The door ("kestra-door"). Every callback the installed SDK takes from a caller is held in
// the door's types and called only through them. What counts is found from the installed
// headers by shape, never by name:
// - a callback interface is a class of an installed header that a caller can derive from (not
//   final, a constructor it may call) with a virtual function besides its destructor that is
//   not final, and that a function of an installed header the caller can call (public, not
//   itself virtual) takes: a pointer, reference, smart pointer or list of it, also in a public
//   field of a record of an installed header that it takes (what the caller fills in);
// - so is what a callback interface's functions answer back to the SDK (the parts a caller's
//   factory makes), found as a parameter's classes are, and a base a callback interface
//   inherits its functions from (no public call need take the base: the caller's object
//   answers its calls); followed until nothing new is found;
// - a callback function is a function value (a `std::function`, a task, a pointer or
//   reference to a function, also kept inside a value of a template: an optional, a variant, a
//   tuple, a list) that such a function takes as a parameter, or a callable given to such a
//   function template through a parameter of its own template type (judged in each
//   instantiation).
// The types are derived once from all the installed headers together (the build writes them
// with derive-to=, and every compile reads them with derived=), besides what the compile's own
// headers show: a file that does not include the header of the call that takes an interface
// judges that interface's calls all the same.
// An interface that every such function takes by a plain reference to the class itself is
// lent for the call and called within it (a visitor, a demultiplexer's sink): no callback, but
// keeping one (a field, a static) is still a fault.
// In the SDK's sources (the folders of the installed headers), outside the door's own files:
// - a virtual call on a callback interface (the interface's own functions' calls on `this`
//   aside: the caller's object calling itself) is made only inside a lambda handed to the door
//   (a function declared in a door file), which calls it behind its `try`, or to a door helper:
//   a function whose body, as this compile holds it, uses that parameter only inside lambdas it
//   hands to the door or hands it on to the door or to another helper (moved into a lambda's
//   capture first or not); so is a pointer to a member function of one made, and a call
//   through such a pointer;
// - a field, a static or a namespace variable holds no callback interface (through any
//   pointer, smart pointer or container), and an installed class has no public field that
//   holds a function value (the caller would set it, the SDK call it bare);
// - a callback function taken as a parameter is only called at once, tested, or handed on to
//   the door, to a door helper, to another function that takes a callback function, or lent
//   by reference to a function (or a reference field of a class) that itself only calls, tests
//   or hands it on so; kept in any other way
//   (captured by a lambda, stored, copied, handed to any other function) it would be called
//   later, outside the door;
// - what a function answers that holds a callback interface (a getter of the caller's
//   delegate) is not kept in a variable, whatever the form of its initialisation.
//
// JSON text ("kestra-json"). nlohmann's writer refuses a string that is not UTF-8 with an
// exception unless told to replace it; every value is written through foundation's writer,
// which replaces. A `dump` of any `basic_json` without the replacing error handler, a
// `basic_json` put on a stream (`operator<<`), and nlohmann's `to_string` fail.
//
// The file road ("kestra-file-road"). Files are read, listed, removed and set aside only
// through platform/foundation's road: a call resolving to a file stream for reading, a C
// file, a folder listing, a removal, a copy, an emptiness test, a rename, an `open` whose
// flags may read, or Qt's file and image loaders fails outside the road's own files, however
// it is spelled (a `using`, an alias, a namespace alias).
//
// A table's row ("kestra-row-label"). Whatever a row shows (a server's name, a code, a
// figure) is read whole on it: every label of a row is one made for a text of any length
// (`ui::RowTextLabel`, whose long press reads a cut text whole while a tap chooses the row, or
// `ui::AnyLengthLabel`), never a plain `ui::Label` or a class of it that is not one. The rows are
// found by shape: every class derived from `ui::TableViewCell`, and what such a class owns (a
// field's class, through smart pointers, arrays and the standard containers: a holder of columns)
// or derives from, in the production code. A field of a row type that holds or names a plain
// label fails, and so does a plain label made (constructed, `new`, or a template given its class
// that constructs one, as `ui::makeView<ui::Label>` does) in a function of a row type or in a
// function or lambda that answers a cell (a data source's cell for a row). Labels off the rows
// are judged by the looks checks, which the sweep of server values runs with long texts.
//
// A line (or the line above it) may say why a write or a file access is not one the writer
// or the road is for: `// not a JSON write: <why>`, `// not a file read: <why>` (also "not a
// file listing:", "not a file removal:", "not a file set aside:").
//
// Arguments (-fplugin-arg-kestra-<name>=<value>): root (the source tree), installed (the
// file listing the installed headers, one a line, relative to root), door (a door file,
// relative to root; repeated), road (a file of the file road; repeated), door-rule (report the
// door's faults; without it only JSON text and the file road are judged), list (print the
// callback types derived in this compile and the classes that take them, and nothing else),
// derive-to (write the types derived in this compile to that file, and judge nothing), derived
// (the file derive-to wrote over all the installed headers), rules (ignored: the build puts
// this file's hash there, so that a changed rule is a changed command line). The derived lists
// of places, written beside the object (or to the file the `-to` form names): places (the
// let-go facts), pads (the places that set a text input's pad), questions (the questions of two
// answers, each with what its caller declares its "No" to do).

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clang/AST/ASTConsumer.h"
#include "clang/AST/Mangle.h"
#include "clang/AST/ParentMap.h"
#include "clang/Analysis/CFG.h"
#include "clang/AST/ASTContext.h"
#include "clang/AST/DeclCXX.h"
#include "clang/AST/DeclTemplate.h"
#include "clang/AST/ExprCXX.h"
#include "clang/AST/RecursiveASTVisitor.h"
#include "clang/Basic/SourceManager.h"
#include "clang/Frontend/CompilerInstance.h"
#include "clang/Frontend/FrontendPluginRegistry.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"

using namespace clang;

namespace {

struct Config {
  std::string root;
  std::set<std::string> installed;
  std::set<std::string> installedFolders;
  std::set<std::string> doors;
  std::set<std::string> roads;
  bool list = false;
  // The callback types derived once from all the installed headers (derived=, written by a
  // compile of them all with derive-to=): a compile judges by them as well as by what its own
  // headers show, so a file that does not include the header of the call that takes an
  // interface judges its calls all the same. By qualified name, one set per kind.
  std::set<std::string> derivedInterfaces, derivedLent, derivedTaken;
  std::string deriveTo;  // write the derived types there, and judge nothing
  bool doorRule = false;  // the door's rule reports (door-rule); JSON and the file road always do
  // The let-go list's inputs: the holders (derive-holders-to=, with derive-to=) and this
  // compile's facts (places, next to the object; places-to=, there).
  std::string holdersTo;
  bool places = false;
  std::string placesTo;
  // The places that set the pad a text input shows (pads, next to the object; pads-to=, there).
  bool pads = false;
  std::string padsTo;
  // The questions of two answers (questions, next to the object; questions-to=, there).
  bool questions = false;
  std::string questionsTo;
};

// What a file is to the rules.
struct FileKind {
  bool production = false;  // judged at all
  bool sdk = false;         // the SDK's own sources: the door's rules
  bool installed = false;   // an installed header
  bool door = false;        // the door's own files
  bool road = false;        // the file road's own files
  bool system = false;
};

std::string realPath(llvm::StringRef path) {
  llvm::SmallString<256> out;
  if (llvm::sys::fs::real_path(path, out)) return path.str();
  return std::string(out.str());
}

bool endsWith(llvm::StringRef s, llvm::StringRef tail) { return s.endswith(tail); }

class Files {
 public:
  Files(const Config& config, SourceManager& sm) : config_(config), sm_(sm) {}
  // (A plugin's action is gone once it has made its consumer: the consumer keeps its own copy
  // of the configuration, which this refers to.)

  FileKind of(SourceLocation loc) {
    if (loc.isInvalid()) return system();
    loc = sm_.getExpansionLoc(loc);
    FileID id = sm_.getFileID(loc);
    if (id.isInvalid()) return system();
    auto it = cache_.find(id);
    if (it != cache_.end()) return it->second;
    FileKind kind;
    if (loc.isInvalid() || sm_.isInSystemHeader(loc)) {
      kind.system = true;
    } else if (const FileEntry* entry = sm_.getFileEntryForID(id)) {
      const std::string rel = relative(entry->tryGetRealPathName().empty() ? entry->getName()
                                                                             : entry->tryGetRealPathName());
      kind = classify(rel);
    }
    return cache_.try_emplace(id, kind).first->second;
  }

  static FileKind system() {
    FileKind kind;
    kind.system = true;
    return kind;
  }

  std::string relativeName(SourceLocation loc) {
    loc = sm_.getExpansionLoc(loc);
    if (const FileEntry* entry = sm_.getFileEntryForID(sm_.getFileID(loc)))
      return relative(entry->tryGetRealPathName().empty() ? entry->getName() : entry->tryGetRealPathName());
    return "";
  }

  FileKind classify(const std::string& rel) const {
    FileKind kind;
    kind.door = config_.doors.count(rel) > 0;
    kind.road = config_.roads.count(rel) > 0;
    if (rel.empty() || rel[0] == '/') return kind;
    llvm::StringRef r(rel);
    const bool inTree = r.startswith("app/") || r.startswith("sdk/") || r.startswith("platform/");
    const llvm::StringRef name = llvm::sys::path::filename(r);
    const bool notProduction = name.contains("_test.") || name.contains("_fuzz.") || name.contains("_bench.");
    kind.production = inTree && !notProduction;
    kind.installed = config_.installed.count(rel) > 0;
    kind.sdk = kind.production && config_.installedFolders.count(llvm::sys::path::parent_path(r).str()) > 0;
    kind.door = config_.doors.count(rel) > 0;
    kind.road = config_.roads.count(rel) > 0;
    return kind;
  }

 private:
  std::string relative(llvm::StringRef path) const {
    const std::string real = realPath(path);
    const std::string& root = config_.root;
    if (!root.empty() && real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
        real[root.size()] == '/')
      return real.substr(root.size() + 1);
    return real;
  }

  const Config& config_;
  SourceManager& sm_;
  llvm::DenseMap<FileID, FileKind> cache_;
};

// The names of the standard and library entities the rules know, without inline namespaces.
std::string qualified(const NamedDecl* d) {
  std::string out;
  llvm::raw_string_ostream os(out);
  PrintingPolicy policy(d->getASTContext().getLangOpts());
  policy.SuppressInlineNamespace = true;
  policy.SuppressUnwrittenScope = true;
  d->printQualifiedName(os, policy);
  return os.str();
}

const CXXRecordDecl* recordOf(QualType t) {
  if (t.isNull()) return nullptr;
  t = t.getNonReferenceType();
  if (const auto* p = t->getAs<PointerType>()) t = p->getPointeeType();
  return t->getAsCXXRecordDecl();
}

// The template a class is a specialization of, by its qualified name ("" if none).
std::string templateName(const CXXRecordDecl* r) {
  if (const auto* s = dyn_cast_or_null<ClassTemplateSpecializationDecl>(r))
    return qualified(s->getSpecializedTemplate());
  return "";
}

// The types a specialization is of, a pack's among them (a variant's, a tuple's).
std::vector<QualType> typeArguments(const ClassTemplateSpecializationDecl* s) {
  std::vector<QualType> out;
  std::vector<TemplateArgument> todo(s->getTemplateArgs().asArray().begin(), s->getTemplateArgs().asArray().end());
  for (size_t i = 0; i < todo.size(); ++i) {
    if (todo[i].getKind() == TemplateArgument::Type) out.push_back(todo[i].getAsType());
    if (todo[i].getKind() == TemplateArgument::Pack) todo.insert(todo.end(), todo[i].pack_begin(), todo[i].pack_end());
  }
  return out;
}

bool isBasicJson(const CXXRecordDecl* r) {
  const std::string name = templateName(r);
  return !name.empty() && llvm::StringRef(name).startswith("nlohmann::") && endsWith(name, "::basic_json");
}

// A class that is a function value itself: a std::function, or a task made of one.
bool isStdFunction(const CXXRecordDecl* r) {
  const std::string name = templateName(r);
  return name == "std::function" || name == "std::packaged_task" || name == "std::move_only_function";
}

// Whether a parameter's or a field's type is a function value: a std::function, or a pointer
// or reference to a function.
bool isFunctionValue(QualType t) {
  if (t.isNull()) return false;
  // A pointer or a std::function filled in through a reference is answered, not taken.
  if (const auto* ref = t->getAs<LValueReferenceType>(); ref && !ref->getPointeeType().isConstQualified() &&
                                                         !ref->getPointeeType()->isFunctionType())
    return false;
  t = t.getNonReferenceType().getCanonicalType();
  if (t->isFunctionType()) return true;  // a reference to a function
  if (const auto* p = t->getAs<PointerType>())
    if (p->getPointeeType()->isFunctionType()) return true;
  return isStdFunction(t->getAsCXXRecordDecl());
}

const Expr* bare(const Expr* e) {
  while (e) {
    e = e->IgnoreParenImpCasts();
    if (const auto* m = dyn_cast<MaterializeTemporaryExpr>(e)) {
      e = m->getSubExpr();
    } else if (const auto* b = dyn_cast<CXXBindTemporaryExpr>(e)) {
      e = b->getSubExpr();
    } else if (const auto* f = dyn_cast<CXXFunctionalCastExpr>(e)) {
      e = f->getSubExpr();
    } else if (const auto* c = dyn_cast<CXXConstructExpr>(e); c && c->getNumArgs() == 1 &&
               (c->getConstructor()->isCopyOrMoveConstructor() || c->getConstructor()->isConvertingConstructor(false))) {
      e = c->getArg(0);
    } else if (const auto* call = dyn_cast<CallExpr>(e); call && call->getNumArgs() == 1 && call->getDirectCallee() &&
               (qualified(call->getDirectCallee()) == "std::move" || qualified(call->getDirectCallee()) == "std::forward")) {
      e = call->getArg(0);
    } else {
      return e;
    }
  }
  return e;
}

class Checks : public ASTConsumer {
 public:
  Checks(const Config& config, CompilerInstance& ci)
      : config_(config), ci_(ci), files_(config_, ci.getSourceManager()) {
    auto& d = ci.getDiagnostics();
    door_ = d.getCustomDiagID(DiagnosticsEngine::Error, "%0 [kestra-door]");
    json_ = d.getCustomDiagID(DiagnosticsEngine::Error, "%0 [kestra-json]");
    road_ = d.getCustomDiagID(DiagnosticsEngine::Error, "%0 [kestra-file-road]");
    rowLabel_ = d.getCustomDiagID(DiagnosticsEngine::Error, "%0 [kestra-row-label]");
    note_ = d.getCustomDiagID(DiagnosticsEngine::Note, "%0");
  }

  bool HandleTopLevelDecl(DeclGroupRef group) override {
    for (Decl* d : group)
      if (!files_.of(d->getLocation()).system) decls_.push_back(d);
    return true;
  }

  void HandleTranslationUnit(ASTContext& context) override;

  // Set up by the walkers below.
  const Config config_;
  CompilerInstance& ci_;
  Files files_;
  std::vector<Decl*> decls_;
  unsigned door_ = 0, json_ = 0, road_ = 0, rowLabel_ = 0, note_ = 0;

  // The callback interfaces and the takers of callback functions, by shape.
  std::map<const CXXRecordDecl*, std::string> interfaces_;  // canonical decl -> how it is taken
  // Interfaces every taker takes by reference only (`const TextEscapes&`): lent for the call
  // and called within it, so no callback; keeping one (a field, a static) is still a fault.
  std::map<const CXXRecordDecl*, std::string> lent_;
  std::map<const CXXRecordDecl*, bool> candidateCache_;
  std::vector<const CXXRecordDecl*> candidates_;
  std::vector<const CXXRecordDecl*> installedClasses_;  // every public class the installed headers define
  std::vector<const ClassTemplateDecl*> installedTemplates_;  // ... and every public class template
  std::vector<const FunctionDecl*> takers_;  // caller-reachable functions of installed headers
  std::set<const CXXRecordDecl*> takenClasses_;  // every class a taker's parameter names
  // This compile's classes that the list derived from all the installed headers names.
  std::vector<const CXXRecordDecl*> listedInterfaces_, listedLent_;
  // The parameters a taker that is a function template takes by a type of its own template
  // parameters: (the template's function, canonical; the parameter's index). In each
  // instantiation where a callable is given there, it is judged as a function value is.
  std::set<std::pair<const FunctionDecl*, unsigned>> genericTaken_;

  // Whether `p` is of a type that is one of its function template's own parameters.
  static bool ownTemplateType(const FunctionDecl* f, const ParmVarDecl* p) {
    const FunctionTemplateDecl* t = f->getDescribedFunctionTemplate();
    // One filled in through a reference is answered, not taken.
    if (const auto* ref = p->getType()->getAs<LValueReferenceType>(); ref && !ref->getPointeeType().isConstQualified())
      return false;
    const QualType type = p->getType().getNonReferenceType().getUnqualifiedType();
    const auto* parm = t ? dyn_cast<TemplateTypeParmType>(type.getTypePtr()) : nullptr;
    return parm && parm->getDepth() == t->getTemplateParameters()->getDepth();
  }
  // Whether a type is a callable: a function, a pointer to one, a std::function or a class with
  // a call operator (a lambda's among them).
  static bool callable(QualType t) {
    t = t.getNonReferenceType().getCanonicalType();
    if (t->isFunctionType()) return true;
    if (const auto* p = t->getAs<PointerType>(); p && p->getPointeeType()->isFunctionType()) return true;
    const CXXRecordDecl* r = t->getAsCXXRecordDecl();
    r = r ? r->getDefinition() : nullptr;
    if (!r) return false;
    if (r->isLambda() || isStdFunction(r)) return true;
    for (const CXXMethodDecl* m : r->methods())
      if (m->getOverloadedOperator() == OO_Call) return true;
    return false;
  }
  // The parameters of `f` given a callable through a taker template's own type, when `f`
  // instantiates one.
  std::vector<unsigned> genericIndices(const FunctionDecl* f) const {
    std::vector<unsigned> out;
    const FunctionDecl* pattern = f->getTemplateInstantiationPattern();
    if (!pattern || pattern->getNumParams() != f->getNumParams()) return out;
    for (unsigned i = 0; i < f->getNumParams(); ++i)
      if (genericTaken_.count({pattern->getCanonicalDecl(), i}) && callable(f->getParamDecl(i)->getType()))
        out.push_back(i);
    return out;
  }
  std::set<std::string> listed_;
  std::set<std::pair<unsigned, std::string>> reported_;

  void report(unsigned id, SourceLocation loc, const std::string& what) {
    const unsigned raw = ci_.getSourceManager().getExpansionLoc(loc).getRawEncoding();
    if (id == door_ && !config_.doorRule) return;
    if (!reported_.insert({raw, std::to_string(id)}).second) return;
    if (id != door_ && marked(loc, id)) return;
    ci_.getDiagnostics().Report(loc, id) << what;
  }

  // Whether the line of `loc`, or the line above it, says why it is not a write or a read
  // the rule is for.
  bool marked(SourceLocation loc, unsigned id) {
    SourceManager& sm = ci_.getSourceManager();
    loc = sm.getExpansionLoc(loc);
    bool invalid = false;
    const FileID file = sm.getFileID(loc);
    llvm::StringRef text = sm.getBufferData(file, &invalid);
    if (invalid) return false;
    const unsigned line = sm.getSpellingLineNumber(loc);
    for (unsigned l = line; l + 1 >= line && l >= 1; --l) {
      const SourceLocation start = sm.translateLineCol(file, l, 1);
      const unsigned offset = sm.getFileOffset(start);
      llvm::StringRef rest = text.substr(offset);
      llvm::StringRef lineText = rest.substr(0, rest.find('\n'));
      const size_t comment = lineText.find("//");
      if (comment != llvm::StringRef::npos) {
        llvm::StringRef said = lineText.substr(comment + 2).ltrim();
        llvm::StringRef why;
        if (id == json_ && said.consume_front("not a JSON write:")) why = said;
        if (id == road_ && (said.consume_front("not a file read:") || said.consume_front("not a file listing:") ||
                            said.consume_front("not a file removal:") || said.consume_front("not a file set aside:")))
          why = said;
        if (!why.trim().empty()) return true;
      }
      if (l == 1) break;
    }
    return false;
  }

  // ---- Derivation -------------------------------------------------------------------------

  // Whether a class of an installed header is one a caller can derive from and implement a
  // function of (before asking whether the SDK takes it).
  bool derivable(const CXXRecordDecl* r) {
    r = r->getDefinition();
    if (!r || r->isLambda() || r->isDependentContext() || !r->isPolymorphic()) return false;
    if (r->hasAttr<FinalAttr>()) return false;
    if (isa<ClassTemplateSpecializationDecl>(r)) return false;
    const FileKind kind = files_.of(r->getLocation());
    if (!kind.installed || kind.door) return false;
    bool constructible = !r->hasUserDeclaredConstructor();
    for (const CXXConstructorDecl* c : r->ctors())
      if (c->getAccess() != AS_private && !c->isDeleted() && !c->isCopyOrMoveConstructor()) constructible = true;
    if (!constructible) return false;
    bool implementable = false;
    std::vector<const CXXRecordDecl*> todo{r};
    std::set<const CXXRecordDecl*> seen;
    while (!todo.empty() && !implementable) {
      const CXXRecordDecl* c = todo.back();
      todo.pop_back();
      if (!c || !seen.insert(c).second) continue;
      for (const CXXMethodDecl* m : c->methods())
        if (m->isVirtual() && !isa<CXXDestructorDecl>(m) && !m->hasAttr<FinalAttr>()) implementable = true;
      for (const CXXBaseSpecifier& b : c->bases())
        if (const CXXRecordDecl* base = b.getType()->getAsCXXRecordDecl()) todo.push_back(base->getDefinition());
    }
    return implementable;
  }

  // Whether a function is one a caller of the installed SDK can call, and not itself a
  // callback (a virtual function, whose parameters the SDK hands out).
  bool callerCalls(const FunctionDecl* f) {
    const FunctionDecl* first = f->getFirstDecl();
    if (!files_.of(first->getLocation()).installed || files_.of(first->getLocation()).door) return false;
    if (f->isDeleted()) return false;
    if (const auto* m = dyn_cast<CXXMethodDecl>(f)) {
      if (m->isVirtual() || m->getAccess() != AS_public) return false;
      for (const DeclContext* c = m->getParent(); c; c = c->getParent()) {
        if (const auto* rc = dyn_cast<CXXRecordDecl>(c)) {
          if (rc->getAccess() == AS_private || rc->getAccess() == AS_protected) return false;
        } else if (const auto* ns = dyn_cast<NamespaceDecl>(c); ns && ns->isAnonymousNamespace()) {
          return false;
        }
      }
      if (isa<CXXConstructorDecl>(m) && cast<CXXConstructorDecl>(m)->isCopyOrMoveConstructor()) return false;
      if (m->isCopyAssignmentOperator() || m->isMoveAssignmentOperator()) return false;
      return true;
    }
    for (const DeclContext* c = f->getDeclContext(); c; c = c->getParent())
      if (const auto* ns = dyn_cast<NamespaceDecl>(c); ns && ns->isAnonymousNamespace()) return false;
    return f->isExternallyVisible();
  }

  // Each class a type holds or names: through pointers, references, arrays, the type arguments
  // of templates (smart pointers, containers, optionals, the door's holders) and the public
  // fields of a record of an installed header (what a caller fills in and hands over), but not
  // the door's types themselves, nor the signature of a function type.
  template <class F>
  void eachClass(QualType t, F&& each) {
    std::set<const CXXRecordDecl*> records;
    eachClassIn(t, each, records, 0);
  }
  template <class F>
  void eachClassIn(QualType t, F& each, std::set<const CXXRecordDecl*>& records, int depth) {
    if (t.isNull() || depth > 12) return;
    t = t.getCanonicalType();
    if (const auto* r = t->getAs<ReferenceType>()) return eachClassIn(r->getPointeeType(), each, records, depth + 1);
    if (const auto* p = t->getAs<PointerType>()) return eachClassIn(p->getPointeeType(), each, records, depth + 1);
    if (const auto* a = t->getAsArrayTypeUnsafe()) return eachClassIn(a->getElementType(), each, records, depth + 1);
    const CXXRecordDecl* r = t->getAsCXXRecordDecl();
    if (!r) return;
    if (const auto* instance = dyn_cast<ClassTemplateSpecializationDecl>(r))
      if (files_.of(instance->getSpecializedTemplate()->getLocation()).door) {
        // A door type taken: the interface it holds is the caller's all the same.
        for (const QualType a : typeArguments(instance)) eachClassIn(a, each, records, depth + 1);
        return;
      }
    if (files_.of(r->getLocation()).door) return;
    each(r);
    if (const auto* s = dyn_cast<ClassTemplateSpecializationDecl>(r)) {
      if (isStdFunction(r)) return;
      for (const QualType a : typeArguments(s)) eachClassIn(a, each, records, depth + 1);
    }
    // The public fields of an installed record, its public bases' among them.
    std::vector<const CXXRecordDecl*> todo{r->getDefinition()};
    while (!todo.empty()) {
      const CXXRecordDecl* def = todo.back();
      todo.pop_back();
      if (!def || def->isLambda() || !files_.of(def->getLocation()).installed || !records.insert(def).second) continue;
      for (const FieldDecl* f : def->fields())
        if (f->getAccess() == AS_public) eachClassIn(f->getType(), each, records, depth + 1);
      for (const CXXBaseSpecifier& b : def->bases())
        if (b.getAccessSpecifier() == AS_public)
          if (const CXXRecordDecl* base = b.getType()->getAsCXXRecordDecl()) todo.push_back(base->getDefinition());
    }
  }

  // The callback interface a type holds (through pointers, smart pointers, containers), or null.
  // Only what a pointer, a reference, a smart pointer or a container holds can be the caller's
  // object: an object of the class itself is the library's own. A lent interface (below)
  // counts here: keeping one is what would make it a callback called later.
  const CXXRecordDecl* heldInterface(QualType t, bool indirect = false, int depth = 0) {
    if (t.isNull() || depth > 12) return nullptr;
    t = t.getCanonicalType();
    if (const auto* r = t->getAs<ReferenceType>()) return heldInterface(r->getPointeeType(), true, depth + 1);
    if (const auto* p = t->getAs<PointerType>()) return heldInterface(p->getPointeeType(), true, depth + 1);
    if (const auto* a = t->getAsArrayTypeUnsafe()) return heldInterface(a->getElementType(), indirect, depth + 1);
    const CXXRecordDecl* r = t->getAsCXXRecordDecl();
    if (!r || files_.of(r->getLocation()).door) return nullptr;
    const auto* instance = dyn_cast<ClassTemplateSpecializationDecl>(r);
    if (instance && files_.of(instance->getSpecializedTemplate()->getLocation()).door) return nullptr;
    if (indirect && (interfaces_.count(r->getCanonicalDecl()) || lent_.count(r->getCanonicalDecl()))) return r;
    if (instance && !isStdFunction(r))
      for (const QualType a : typeArguments(instance))
        if (const CXXRecordDecl* found = heldInterface(a, true, depth + 1)) return found;
    return nullptr;
  }

  // Whether a type holds a function value (a std::function or, unless `pointers` is false, a
  // pointer to a function, also inside smart pointers, containers and optionals).
  bool holdsFunction(QualType t, int depth = 0, bool pointers = true) {
    if (t.isNull() || depth > 12) return false;
    t = t.getCanonicalType();
    if (const auto* r = t->getAs<ReferenceType>()) t = r->getPointeeType().getCanonicalType();
    if (t->isFunctionType()) return pointers;
    if (const auto* p = t->getAs<PointerType>()) {
      if (p->getPointeeType()->isFunctionType()) return pointers;
      return holdsFunction(p->getPointeeType(), depth + 1, pointers);
    }
    if (const auto* a = t->getAsArrayTypeUnsafe()) return holdsFunction(a->getElementType(), depth + 1, pointers);
    const CXXRecordDecl* r = t->getAsCXXRecordDecl();
    if (!r || files_.of(r->getLocation()).door) return false;
    if (isStdFunction(r)) return true;
    if (const auto* s = dyn_cast<ClassTemplateSpecializationDecl>(r)) {
      if (files_.of(s->getSpecializedTemplate()->getLocation()).door) return false;
      for (const QualType a : typeArguments(s))
        if (holdsFunction(a, depth + 1, pointers)) return true;
    }
    return false;
  }

  // Whether a parameter of that type hands the callee a function value: one itself, or one kept
  // inside a value of a template (an optional, a variant, a tuple, a list of them), not the
  // door's own. One filled in through a reference is answered, not taken.
  bool takesFunction(QualType t) {
    if (isFunctionValue(t)) return true;
    if (const auto* ref = t->getAs<LValueReferenceType>(); ref && !ref->getPointeeType().isConstQualified())
      return false;
    const QualType value = t.getNonReferenceType();
    return isa_and_nonnull<ClassTemplateSpecializationDecl>(value->getAsCXXRecordDecl()) && holdsFunction(value);
  }

  void derive();
  void deriveAnswersAndBases();
  void writeDerived();
  void writeHolders();
  void listTakers();

  // Whether a class and every class around it are public.
  static bool publicScope(const CXXRecordDecl* r) {
    for (const DeclContext* c = r; c; c = c->getParent())
      if (const auto* rc = dyn_cast<CXXRecordDecl>(c); rc && (rc->getAccess() == AS_private || rc->getAccess() == AS_protected))
        return false;
    return true;
  }

  // ---- The rules --------------------------------------------------------------------------
  void checkDecl(Decl* d);
};

void checkRowLabels(Checks& c);
void writeLetGoFacts(Checks& c, const std::string& to);
void writePadPlaces(Checks& c, const std::string& to);
void writeQuestionPlaces(Checks& c, const std::string& to);

// The walk over the production code: each rule at its node. Lambdas handed to the door are
// marked before their bodies are walked (a call's arguments are walked after the call).
class Walker : public RecursiveASTVisitor<Walker> {
 public:
  explicit Walker(Checks& c) : c_(c) {}

  bool shouldVisitTemplateInstantiations() const { return true; }
  bool shouldVisitImplicitCode() const { return false; }

  bool TraverseDecl(Decl* d) {
    if (!d) return true;
    if (!isa<TranslationUnitDecl>(d) && !isa<LinkageSpecDecl>(d)) {
      const FileKind k = c_.files_.of(d->getLocation());
      if (k.system) return true;
      // A namespace may hold production code even when one part of it is not: walk it.
      if (!k.production && !isa<NamespaceDecl>(d)) return true;
    }
    return RecursiveASTVisitor::TraverseDecl(d);
  }

  bool TraverseLambdaExpr(LambdaExpr* e) {
    const bool saved = inDoor_;
    inDoor_ = doorLambdas_.count(e) > 0;
    lambdaDepth_++;
    const bool ok = RecursiveASTVisitor::TraverseLambdaExpr(e);
    lambdaDepth_--;
    inDoor_ = saved;
    return ok;
  }

  bool TraverseFunctionDecl(FunctionDecl* f) { return withFunction(f, [&] { return RecursiveASTVisitor::TraverseFunctionDecl(f); }); }
  bool TraverseCXXMethodDecl(CXXMethodDecl* f) { return withFunction(f, [&] { return RecursiveASTVisitor::TraverseCXXMethodDecl(f); }); }
  bool TraverseCXXConstructorDecl(CXXConstructorDecl* f) {
    return withFunction(f, [&] { return RecursiveASTVisitor::TraverseCXXConstructorDecl(f); });
  }
  bool TraverseCXXConversionDecl(CXXConversionDecl* f) {
    return withFunction(f, [&] { return RecursiveASTVisitor::TraverseCXXConversionDecl(f); });
  }
  bool TraverseCXXDestructorDecl(CXXDestructorDecl* f) {
    return withFunction(f, [&] { return RecursiveASTVisitor::TraverseCXXDestructorDecl(f); });
  }

  template <class F>
  bool withFunction(FunctionDecl* f, F&& body) {
    const bool saved = inDoor_;
    // A generic lambda's call operator, instantiated, is walked as a function of its own: it
    // runs behind the door when its lambda was handed there.
    const auto* m = dyn_cast<CXXMethodDecl>(f);
    inDoor_ = m && m->getParent()->isLambda() && doorLambdaClasses_.count(m->getParent()->getCanonicalDecl());
    functions_.push_back(f);
    const bool ok = body();
    functions_.pop_back();
    inDoor_ = saved;
    if (f->doesThisDeclarationHaveABody() && !f->isDependentContext()) takenUses(f);
    return ok;
  }

  bool VisitCallExpr(CallExpr* e);
  bool VisitCXXConstructExpr(CXXConstructExpr* e);
  bool VisitFieldDecl(FieldDecl* f);
  bool VisitVarDecl(VarDecl* v);
  bool VisitUnaryOperator(UnaryOperator* u);

  // The callback interface whose function a pointer to a member function points into, or null.
  const CXXRecordDecl* memberOfInterface(QualType t) const {
    const auto* mp = t.isNull() ? nullptr : t.getCanonicalType()->getAs<MemberPointerType>();
    if (!mp || !mp->isMemberFunctionPointer()) return nullptr;
    const CXXRecordDecl* r = mp->getMostRecentCXXRecordDecl();
    r = r ? r->getDefinition() : nullptr;
    return r && c_.interfaces_.count(r->getCanonicalDecl()) ? r : nullptr;
  }

  // Marks the lambdas a call hands to the door, or to a door helper's parameter, as run
  // behind the door. `offset`: how many of `args` come before the callee's first parameter
  // (an operator's object).
  void markDoorArguments(const FunctionDecl* callee, llvm::ArrayRef<const Expr*> args, unsigned offset = 0) {
    if (!callee) return;
    const bool door = isDoor(callee);
    for (unsigned i = 0; i < args.size(); ++i)
      if (const auto* l = dyn_cast_or_null<LambdaExpr>(bare(args[i])))
        if (door || (i >= offset && doorHelper(callee, i - offset))) markDoor(l);
  }

  // Whether `callee` is a door helper for its parameter `index`: a function of the production
  // code whose body runs that callable only behind the door (it uses it only inside lambdas it
  // hands to the door, or hands it on to the door or to another such helper), so a lambda
  // handed there runs behind the door. Judged from the body the compile holds (a template's
  // instantiation).
  bool doorHelper(const FunctionDecl* callee, unsigned index, int depth = 0);

  void markDoor(const LambdaExpr* l) {
    doorLambdas_.insert(l);
    doorLambdaClasses_.insert(l->getLambdaClass()->getCanonicalDecl());
  }

  bool isDoor(const FunctionDecl* f) {
    if (c_.files_.of(f->getLocation()).door) return true;
    if (const FunctionDecl* p = f->getTemplateInstantiationPattern())
      if (c_.files_.of(p->getLocation()).door) return true;
    if (const auto* m = dyn_cast<CXXMethodDecl>(f)) {
      const CXXRecordDecl* r = m->getParent();
      if (c_.files_.of(r->getLocation()).door) return true;
      if (const auto* s = dyn_cast<ClassTemplateSpecializationDecl>(r))
        if (c_.files_.of(s->getSpecializedTemplate()->getLocation()).door) return true;
    }
    return false;
  }

  // The rule for a callback function taken as a parameter: each use is a call, a test, or a
  // hand-over to the door or to another function that takes one.
  void takenUses(const FunctionDecl* f);

  // Whether the call's object is `this` inside a function of a callback interface itself (a
  // body the interface gives its functions): the caller's object calling itself, reached only
  // through the door.
  bool selfCallOfInterface(const CXXMemberCallExpr* call) const {
    if (!isa<CXXThisExpr>(call->getImplicitObjectArgument()->IgnoreParenImpCasts()) || functions_.empty()) return false;
    const auto* m = dyn_cast<CXXMethodDecl>(functions_.back());
    return m && !m->getParent()->isLambda() && c_.interfaces_.count(m->getParent()->getCanonicalDecl());
  }

  Checks& c_;
  std::vector<const FunctionDecl*> functions_;  // the functions the walk is in
  bool inDoor_ = false;
  int lambdaDepth_ = 0;
  llvm::SmallPtrSet<const LambdaExpr*, 16> doorLambdas_;
  llvm::SmallPtrSet<const CXXRecordDecl*, 16> doorLambdaClasses_;
  std::map<std::pair<const FunctionDecl*, unsigned>, bool> helpers_;
};

bool Walker::doorHelper(const FunctionDecl* callee, unsigned index, int depth) {
  if (!callee || depth > 4 || isDoor(callee)) return false;
  const FunctionDecl* def = nullptr;
  if (!callee->hasBody(def) || !def || index >= def->getNumParams() || !def->getBody()) return false;
  if (!c_.files_.of(def->getLocation()).production) return false;
  const ParmVarDecl* p = def->getParamDecl(index);
  const CXXRecordDecl* type = recordOf(p->getType());
  if (!isFunctionValue(p->getType()) && !(type && type->isLambda())) return false;
  const auto key = std::make_pair(def, index);
  if (auto it = helpers_.find(key); it != helpers_.end()) return it->second;
  helpers_[key] = false;  // a helper that reaches itself is judged without itself

  llvm::SmallPtrSet<const LambdaExpr*, 8> doors;
  llvm::SmallPtrSet<const Expr*, 8> handed;
  // The parameter, and the captures of a lambda that hold it (`[f = std::move(f)]`): a capture
  // is no call; the uses inside the lambda are judged as the parameter's.
  llvm::SmallPtrSet<const ValueDecl*, 4> names;
  names.insert(p);
  const auto named = [&](const Expr* e) {
    const auto* r = dyn_cast_or_null<DeclRefExpr>(bare(e));
    return r && names.count(r->getDecl()) ? r : nullptr;
  };
  int uses = 0, unguarded = 0;
  std::function<void(const Stmt*, bool)> walk = [&](const Stmt* s, bool inDoor) {
    if (!s) return;
    if (const auto* ref = dyn_cast<DeclRefExpr>(s)) {
      if (names.count(ref->getDecl())) {
        uses++;
        if (!inDoor && !handed.count(ref)) unguarded++;
      }
      return;
    }
    const FunctionDecl* target = nullptr;
    llvm::SmallVector<const Expr*, 6> args;
    unsigned offset = 0;
    if (const auto* call = dyn_cast<CallExpr>(s)) {
      target = call->getDirectCallee();
      args.append(call->arg_begin(), call->arg_end());
      if (isa<CXXOperatorCallExpr>(call) && target && isa<CXXMethodDecl>(target)) offset = 1;
    } else if (const auto* ctor = dyn_cast<CXXConstructExpr>(s)) {
      target = ctor->getConstructor();
      args.append(ctor->arg_begin(), ctor->arg_end());
    }
    if (target) {
      const bool door = isDoor(target);
      for (unsigned i = 0; i < args.size(); ++i) {
        const Expr* a = bare(args[i]);
        if (!door && (i < offset || !doorHelper(target, i - offset, depth + 1))) continue;
        if (const auto* l = dyn_cast_or_null<LambdaExpr>(a)) doors.insert(l);
        if (const DeclRefExpr* r = named(a)) handed.insert(r);
      }
    }
    if (const auto* lambda = dyn_cast<LambdaExpr>(s)) {
      const bool door = doors.count(lambda) > 0;
      auto capture = lambda->capture_begin();
      for (const Expr* init : lambda->capture_inits()) {
        const LambdaCapture& c = *capture++;
        if (init && named(init)) {
          if (c.capturesVariable() && c.getCapturedVar()->isInitCapture()) names.insert(c.getCapturedVar());
          continue;
        }
        walk(init, door);
      }
      walk(lambda->getBody(), door);
      return;
    }
    for (const Stmt* child : s->children()) walk(child, inDoor);
  };
  walk(def->getBody(), false);
  const bool helper = uses > 0 && unguarded == 0;
  helpers_[key] = helper;
  return helper;
}

void Checks::derive() {
  // Every class and function declared in an installed header, walked once.
  struct Collect : RecursiveASTVisitor<Collect> {
    Checks& c;
    explicit Collect(Checks& checks) : c(checks) {}
    bool shouldVisitTemplateInstantiations() const { return false; }
    bool TraverseDecl(Decl* d) {
      if (!d) return true;
      if (!isa<TranslationUnitDecl>(d) && !isa<LinkageSpecDecl>(d) && !isa<NamespaceDecl>(d)) {
        const FileKind k = c.files_.of(d->getLocation());
        if (!k.installed || k.door) return true;
      } else if (isa<NamespaceDecl>(d) && c.files_.of(d->getLocation()).system) {
        return true;
      }
      return RecursiveASTVisitor::TraverseDecl(d);
    }
    bool TraverseStmt(Stmt*) { return true; }  // declarations only
    bool VisitCXXRecordDecl(CXXRecordDecl* r) {
      if (!r->isThisDeclarationADefinition()) return true;
      if (c.derivable(r)) c.candidates_.push_back(r);
      if (!r->isLambda() && !r->isDependentContext() && !isa<ClassTemplateSpecializationDecl>(r) && publicScope(r))
        c.installedClasses_.push_back(r);
      if (!c.config_.derivedTaken.empty() || !c.config_.derivedInterfaces.empty()) {
        const std::string name = qualified(r);
        if (c.config_.derivedTaken.count(name)) c.takenClasses_.insert(r->getCanonicalDecl());
        if (c.derivable(r)) {
          if (c.config_.derivedInterfaces.count(name)) c.listedInterfaces_.push_back(r);
          else if (c.config_.derivedLent.count(name)) c.listedLent_.push_back(r);
        }
      }
      return true;
    }
    bool VisitFunctionDecl(FunctionDecl* f) {
      if (c.callerCalls(f)) c.takers_.push_back(f);
      return true;
    }
    bool VisitClassTemplateDecl(ClassTemplateDecl* t) {
      const CXXRecordDecl* pattern = t->getTemplatedDecl();
      if (pattern && pattern->isThisDeclarationADefinition() && !t->getDeclContext()->isDependentContext() &&
          publicScope(pattern))
        c.installedTemplates_.push_back(t);
      return true;
    }
  } collect(*this);
  for (Decl* d : decls_) collect.TraverseDecl(d);

  for (const FunctionDecl* f : takers_) {
    for (const ParmVarDecl* p : f->parameters()) {
      if (ownTemplateType(f, p)) {
        genericTaken_.insert({f->getCanonicalDecl(), p->getFunctionScopeIndex()});
        listed_.insert("function of a template parameter " + p->getType().getAsString() + " (" + qualified(f) + ")");
        continue;
      }
      if (takesFunction(p->getType())) {
        std::string sig = p->getType().getAsString();
        listed_.insert("function " + sig + " (" + qualified(f) + ")");
        continue;
      }
      // A function taken already in the door's own type (a block of a function type).
      if (const auto* instance = dyn_cast_or_null<ClassTemplateSpecializationDecl>(
              p->getType().getNonReferenceType()->getAsCXXRecordDecl());
          instance && files_.of(instance->getSpecializedTemplate()->getLocation()).door) {
        for (const QualType a : typeArguments(instance))
          if (a->isFunctionType()) {
            listed_.insert("function " + p->getType().getAsString() + " (" + qualified(f) + "), held in the door");
            break;
          }
        continue;
      }
      // Taken by a plain reference to the class itself: lent for the call, not handed over.
      const QualType pointee = p->getType()->isReferenceType() ? p->getType().getNonReferenceType().getCanonicalType()
                                                                : QualType();
      const CXXRecordDecl* lentClass = pointee.isNull() || isa_and_nonnull<ClassTemplateSpecializationDecl>(pointee->getAsCXXRecordDecl())
                                           ? nullptr
                                           : pointee->getAsCXXRecordDecl();
      eachClass(p->getType(), [&](const CXXRecordDecl* r) {
        const CXXRecordDecl* def = r->getDefinition();
        if (!def) return;
        takenClasses_.insert(def->getCanonicalDecl());
        for (const CXXRecordDecl* cand : candidates_) {
          if (cand->getCanonicalDecl() != def->getCanonicalDecl() || interfaces_.count(def->getCanonicalDecl())) continue;
          if (lentClass && lentClass->getCanonicalDecl() == def->getCanonicalDecl()) {
            lent_.try_emplace(def->getCanonicalDecl(), qualified(f));
          } else {
            interfaces_[def->getCanonicalDecl()] = qualified(f);
            lent_.erase(def->getCanonicalDecl());
          }
        }
      });
    }
  }
  deriveAnswersAndBases();
  // What the derivation over all the installed headers found (answers and bases among it) that
  // this compile's headers alone do not show.
  for (const CXXRecordDecl* r : listedInterfaces_)
    if (!interfaces_.count(r->getCanonicalDecl())) {
      interfaces_[r->getCanonicalDecl()] = "derived from the installed headers";
      lent_.erase(r->getCanonicalDecl());
    }
  for (const CXXRecordDecl* r : listedLent_)
    if (!interfaces_.count(r->getCanonicalDecl()))
      lent_.try_emplace(r->getCanonicalDecl(), "derived from the installed headers");
  for (const auto& [r, taker] : interfaces_) listed_.insert("interface " + qualified(r) + " (" + taker + ")");
  for (const auto& [r, taker] : lent_)
    listed_.insert("lent, not kept (no callback): interface " + qualified(r) + " (" + taker + ")");
}

// What a callback interface's functions answer back to the SDK (a factory's `make...`) is the
// caller's code as much as the interface: each interface such an answer holds, found as a
// parameter's are (through pointers, smart pointers, containers, a record's public fields). So
// is a base an interface inherits its functions from (a base no public call takes: the
// caller's object answers its calls). Followed until nothing new is found.
void Checks::deriveAnswersAndBases() {
  std::set<const CXXRecordDecl*> derivableSet;
  for (const CXXRecordDecl* c : candidates_) derivableSet.insert(c->getCanonicalDecl());
  std::vector<const CXXRecordDecl*> todo;
  for (const auto& [r, taker] : interfaces_) todo.push_back(r);
  for (const auto& [r, taker] : lent_) todo.push_back(r);
  std::set<const CXXRecordDecl*> walked;
  const auto mark = [&](const CXXRecordDecl* r, const std::string& how) {
    r = r->getCanonicalDecl();
    if (!derivableSet.count(r) || interfaces_.count(r)) return;
    interfaces_[r] = how;
    lent_.erase(r);
    todo.push_back(r);
  };
  while (!todo.empty()) {
    const CXXRecordDecl* i = todo.back()->getDefinition();
    todo.pop_back();
    if (!i || !walked.insert(i->getCanonicalDecl()).second) continue;
    // The interface and every base it inherits from.
    std::vector<const CXXRecordDecl*> classes{i};
    for (size_t at = 0; at < classes.size(); ++at)
      for (const CXXBaseSpecifier& b : classes[at]->bases())
        if (const CXXRecordDecl* base = b.getType()->getAsCXXRecordDecl(); base && (base = base->getDefinition())) {
          classes.push_back(base);
          mark(base, "inherited by " + qualified(i));
        }
    for (const CXXRecordDecl* c : classes)
      for (const CXXMethodDecl* m : c->methods())
        if (m->isVirtual() && !isa<CXXDestructorDecl>(m))
          eachClass(m->getReturnType(), [&](const CXXRecordDecl* r) {
            if (const CXXRecordDecl* def = r->getDefinition()) mark(def, "answered by " + qualified(m));
          });
  }
}

// The derived types, one a line ("interface <name>", "lent <name>", "taken <name>"), for the
// compiles that read them (derived=). Written whole or not at all, and only when they changed:
// the build names the file as this compile's output.
void Checks::writeDerived() {
  std::set<std::string> lines;
  for (const auto& [r, how] : interfaces_) lines.insert("interface " + qualified(r));
  for (const auto& [r, how] : lent_) lines.insert("lent " + qualified(r));
  for (const CXXRecordDecl* r : takenClasses_)
    if (files_.of(r->getLocation()).installed) lines.insert("taken " + qualified(r));
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // Left as it is when nothing changed: every checked compile depends on it.
  if (auto old = llvm::MemoryBuffer::getFile(config_.deriveTo); old && (*old)->getBuffer() == text) return;
  const std::string part = config_.deriveTo + ".part";
  std::error_code failed;
  {
    llvm::raw_fd_ostream out(part, failed);
    if (!failed) out << text;
  }
  if (!failed) failed = llvm::sys::fs::rename(part, config_.deriveTo);
  if (failed)
    ci_.getDiagnostics().Report(ci_.getDiagnostics().getCustomDiagID(
        DiagnosticsEngine::Error, "kestra checks: cannot write the derived callback types to %0: %1"))
        << config_.deriveTo << failed.message();
}

// The holders (the takers below), one a line ("taker <class>, let-go row <name> (<how>)"), for
// the let-go list; written only when they changed.
void Checks::writeHolders() {
  listTakers();
  std::string text;
  for (const std::string& line : listed_)
    if (llvm::StringRef(line).startswith("taker ")) text += line + "\n";
  if (auto old = llvm::MemoryBuffer::getFile(config_.holdersTo); old && (*old)->getBuffer() == text) return;
  std::error_code failed;
  {
    llvm::raw_fd_ostream out(config_.holdersTo + ".part", failed);
    if (!failed) out << text;
  }
  if (!failed) failed = llvm::sys::fs::rename(config_.holdersTo + ".part", config_.holdersTo);
  if (failed)
    ci_.getDiagnostics().Report(ci_.getDiagnostics().getCustomDiagID(
        DiagnosticsEngine::Error, "kestra checks: cannot write the holders to %0: %1"))
        << config_.holdersTo << failed.message();
}

// The classes that call a caller back from objects the caller holds, each with the name its
// let-go rows carry (listed as takers): the class of a public function that takes a callback,
// when the function works on an object of it (a member, a constructor, or a static function
// answering one, a `create`) and a caller can make such an object (the class, or an installed
// class derived from it, is not abstract and has a public constructor or a public static
// function answering an owning pointer to it). A process-wide object answered only by reference
// (a `shared...`), a static setting (a `setShared`) and a free function name no object the
// caller holds; a function whose body the headers hold and never names the callback takes none.
// A nested class goes with the object of its outermost class, whose name its rows carry.
void Checks::listTakers() {
  // The class a type answers through pointers and the first type argument of a holder
  // (`std::shared_ptr<C>`, `std::unique_ptr<C>`), or null; a reference answers none.
  const auto owned = [](QualType t) -> const CXXRecordDecl* {
    for (int depth = 0; depth < 4 && !t.isNull(); ++depth) {
      t = t.getCanonicalType();
      if (t->isReferenceType()) return nullptr;
      if (const auto* p = t->getAs<PointerType>()) t = p->getPointeeType().getCanonicalType();
      const CXXRecordDecl* r = t->getAsCXXRecordDecl();
      const auto* s = dyn_cast_or_null<ClassTemplateSpecializationDecl>(r);
      if (!s || s->getTemplateArgs().size() == 0 || s->getTemplateArgs()[0].getKind() != TemplateArgument::Type) return r;
      t = s->getTemplateArgs()[0].getAsType();
    }
    return nullptr;
  };
  const auto same = [](const CXXRecordDecl* a, const CXXRecordDecl* b) {
    return a && b && a->getCanonicalDecl() == b->getCanonicalDecl();
  };
  const auto makeable = [&](const CXXRecordDecl* r) {
    if (r->isAbstract()) return false;
    bool made = !r->hasUserDeclaredConstructor();
    for (const CXXConstructorDecl* c : r->ctors())
      if (c->getAccess() == AS_public && !c->isDeleted() && !c->isCopyOrMoveConstructor()) made = true;
    for (const CXXMethodDecl* m : r->methods())
      if (m->isStatic() && m->getAccess() == AS_public && same(owned(m->getReturnType()), r)) made = true;
    return made;
  };
  const auto doorFunction = [&](QualType t) {
    const auto* holder = dyn_cast_or_null<ClassTemplateSpecializationDecl>(t.getNonReferenceType()->getAsCXXRecordDecl());
    if (!holder || !files_.of(holder->getSpecializedTemplate()->getLocation()).door) return false;
    for (const TemplateArgument& a : holder->getTemplateArgs().asArray())
      if (a.getKind() == TemplateArgument::Type && a.getAsType()->isFunctionType()) return true;
    return false;
  };
  const auto takesCallback = [&](const FunctionDecl* f) {
    bool takes = false;
    // A body the headers hold that never names a parameter takes nothing through it.
    const FunctionDecl* def = nullptr;
    const bool body = f->hasBody(def) && def && def->getNumParams() == f->getNumParams();
    for (const ParmVarDecl* p : f->parameters()) {
      if (body && !def->getParamDecl(p->getFunctionScopeIndex())->isReferenced()) continue;
      const QualType t = p->getType();
      if (ownTemplateType(f, p) || takesFunction(t) || doorFunction(t)) takes = true;
      eachClass(t, [&](const CXXRecordDecl* r) {
        if (const CXXRecordDecl* def = r->getDefinition(); def && interfaces_.count(def->getCanonicalDecl())) takes = true;
      });
    }
    return takes;
  };

  // The name a class's rows carry: a nested class's are its outermost class's.
  const auto rowName = [](const CXXRecordDecl* cls) {
    while (const auto* up = dyn_cast<CXXRecordDecl>(cls->getDeclContext())) cls = up;
    return cls->getNameAsString();
  };

  std::map<std::string, std::pair<std::string, std::string>> takers;  // class -> (row name, function)
  for (const FunctionDecl* f : takers_) {
    const auto* m = dyn_cast<CXXMethodDecl>(f);
    if (!m || m->getParent()->isLambda() || !publicScope(m->getParent()) || !takesCallback(f)) continue;
    const CXXRecordDecl* cls = m->getParent()->getDefinition();
    if (!cls || (m->isStatic() && !same(owned(m->getReturnType()), cls))) continue;
    const bool own = m->isStatic() || isa<CXXConstructorDecl>(m);
    bool held = makeable(cls);
    for (const CXXRecordDecl* r : installedClasses_)
      if (!held && !own && r->isDerivedFrom(cls) && makeable(r)) held = true;
    if (held) takers.try_emplace(qualified(cls), rowName(cls), qualified(f));
  }
  // A class a caller can make has the functions of a base made of a template as well (the
  // installed headers' own declarations do not hold a template's members for each type): the
  // base's public functions, and its constructors where the class inherits them (`using
  // Base::Base`, at each step down).
  const auto inheritsConstructors = [](const CXXRecordDecl* r) {
    for (const Decl* d : r->decls())
      if (const auto* u = dyn_cast<UsingDecl>(d);
          u && u->getNameInfo().getName().getNameKind() == DeclarationName::CXXConstructorName)
        return true;
    return false;
  };
  // The function of such a base through which a class takes a callback, or null.
  const auto inheritedTaker = [&](const CXXRecordDecl* cls) -> const CXXMethodDecl* {
    std::vector<std::pair<const CXXRecordDecl*, bool>> todo{{cls, inheritsConstructors(cls)}};
    std::set<const CXXRecordDecl*> seen;
    const CXXMethodDecl* through = nullptr;
    while (!todo.empty() && !through) {
      const auto [r, constructors] = todo.back();
      todo.pop_back();
      for (const CXXBaseSpecifier& b : r->bases()) {
        const CXXRecordDecl* base = b.getType()->getAsCXXRecordDecl();
        if (b.getAccessSpecifier() != AS_public || !base || !(base = base->getDefinition()) ||
            !seen.insert(base->getCanonicalDecl()).second)
          continue;
        const bool inherited = constructors && inheritsConstructors(base);
        todo.emplace_back(base, inherited);
        const FileKind k = files_.of(base->getLocation());
        if (!isa<ClassTemplateSpecializationDecl>(base) || !k.installed || k.door) continue;
        for (const CXXMethodDecl* m : base->methods()) {
          const auto* c = dyn_cast<CXXConstructorDecl>(m);
          if (m->getAccess() != AS_public || m->isVirtual() || m->isStatic() || m->isDeleted() ||
              isa<CXXDestructorDecl>(m) || m->isCopyAssignmentOperator() || m->isMoveAssignmentOperator() ||
              (c && (!constructors || c->isCopyOrMoveConstructor())))
            continue;
          if (takesCallback(m)) {
            through = m;
            break;
          }
        }
      }
    }
    return through;
  };
  for (const CXXRecordDecl* cls : installedClasses_) {
    if (takers.count(qualified(cls)) || !makeable(cls)) continue;
    if (const CXXMethodDecl* through = inheritedTaker(cls)) takers.try_emplace(qualified(cls), rowName(cls), qualified(through));
  }

  // A class a caller gets answered holds its callbacks as well: what a public free function, a
  // static function of another class or a getter answers (through pointers, smart pointers,
  // optionals, pairs, tuples, lists and the public fields of an installed record it answers: a
  // stream pair), when the class takes a callback through a public function of its own or of
  // any public base, and no base of it is listed already (its rows carry the base's name). A
  // reference to the class itself is lent, not held; a weak pointer holds nothing; an interface
  // the caller implements is the caller's own.
  const auto eachAnswered = [&](QualType answer, const auto& each) {
    std::set<const CXXRecordDecl*> records;
    std::function<void(QualType, int)> walk = [&](QualType t, int depth) {
      if (t.isNull() || depth > 12) return;
      t = t.getCanonicalType();
      if (const auto* ref = t->getAs<ReferenceType>()) {
        const QualType to = ref->getPointeeType().getCanonicalType();
        if (depth == 0 && !isa_and_nonnull<ClassTemplateSpecializationDecl>(to->getAsCXXRecordDecl())) return;
        return walk(to, depth + 1);
      }
      if (const auto* ptr = t->getAs<PointerType>()) return walk(ptr->getPointeeType(), depth + 1);
      const CXXRecordDecl* r = t->getAsCXXRecordDecl();
      if (!r || r->isLambda()) return;
      // A template's instance names its arguments whether or not the header instantiated it.
      if (const auto* s = dyn_cast<ClassTemplateSpecializationDecl>(r)) {
        if (files_.of(s->getSpecializedTemplate()->getLocation()).door || isStdFunction(r) ||
            templateName(r) == "std::weak_ptr")
          return;
        if (files_.of(s->getSpecializedTemplate()->getLocation()).system) {
          for (const QualType a : typeArguments(s)) walk(a, depth + 1);
          return;
        }
      }
      if (!(r = r->getDefinition())) return;
      const FileKind k = files_.of(r->getLocation());
      if (!k.installed || k.door || !records.insert(r->getCanonicalDecl()).second) return;
      each(r);
      for (const FieldDecl* f : r->fields())
        if (f->getAccess() == AS_public) walk(f->getType(), depth + 1);
    };
    walk(answer, 0);
  };
  const auto callsBack = [&](const CXXRecordDecl* cls) -> const CXXMethodDecl* {
    std::vector<const CXXRecordDecl*> todo{cls};
    std::set<const CXXRecordDecl*> seen;
    while (!todo.empty()) {
      const CXXRecordDecl* r = todo.back();
      todo.pop_back();
      if (!r || !seen.insert(r->getCanonicalDecl()).second) continue;
      for (const CXXMethodDecl* m : r->methods()) {
        const auto* c = dyn_cast<CXXConstructorDecl>(m);
        if (m->getAccess() != AS_public || m->isVirtual() || m->isStatic() || m->isDeleted() || m->isImplicit() ||
            isa<CXXDestructorDecl>(m) || m->isCopyAssignmentOperator() || m->isMoveAssignmentOperator() ||
            (c && (r != cls || c->isCopyOrMoveConstructor())))
          continue;
        if (takesCallback(m)) return m;
      }
      for (const CXXBaseSpecifier& b : r->bases())
        if (const CXXRecordDecl* base = b.getType()->getAsCXXRecordDecl();
            base && b.getAccessSpecifier() == AS_public && (base = base->getDefinition()))
          todo.push_back(base);
    }
    return nullptr;
  };
  const auto listedBase = [&](const CXXRecordDecl* cls) {
    for (const auto& [name, taker] : takers)
      for (const CXXRecordDecl* r : installedClasses_)
        if (qualified(r) == name && cls->isDerivedFrom(r)) return true;
    return false;
  };
  std::map<const CXXRecordDecl*, std::set<std::string>> answered;  // canonical -> the functions answering it
  std::vector<const FunctionDecl*> answering;
  for (const FunctionDecl* f : takers_) {
    const auto* m = dyn_cast<CXXMethodDecl>(f);
    if (isa_and_nonnull<CXXConstructorDecl>(m) || isa_and_nonnull<CXXConversionDecl>(m)) continue;
    if (m && (m->getParent()->isLambda() || !publicScope(m->getParent()) ||
              interfaces_.count(m->getParent()->getCanonicalDecl()) || lent_.count(m->getParent()->getCanonicalDecl())))
      continue;
    answering.push_back(f);
  }
  for (const FunctionDecl* f : answering)
    eachAnswered(f->getReturnType(), [&](const CXXRecordDecl* r) {
      if (r->isDependentContext() || !publicScope(r) || interfaces_.count(r->getCanonicalDecl()) ||
          lent_.count(r->getCanonicalDecl()))
        return;
      const auto* m = dyn_cast<CXXMethodDecl>(f);
      // A class's own maker is counted above.
      if (m && m->isStatic() && same(owned(m->getReturnType()), m->getParent())) return;
      answered[r->getCanonicalDecl()].insert(qualified(f));
    });
  for (const auto& [r, by] : answered) {
    if (takers.count(qualified(r)) || listedBase(r)) continue;
    std::string names;
    for (const std::string& name : by) names += (names.empty() ? "" : ", ") + name;
    if (const CXXMethodDecl* through = callsBack(r->getDefinition()))
      takers.try_emplace(qualified(r), rowName(r), qualified(through) + ", answered by " + names);
  }
  // A class a caller can make that keeps the caller's code in a public callable member (a
  // function value, or the door's holder of one) takes it by assignment, with no function of
  // its own: a holder as well, when the class has calls of its own that may run it (a reader's
  // `parse`). A record of fields only is a value the caller hands to a call, which runs what
  // it holds (that call's class is the holder); a pointer to a function a library resolved for
  // itself is not the caller's code.
  const auto behaves = [](const CXXRecordDecl* cls) {
    for (const CXXMethodDecl* m : cls->methods())
      if (!m->isImplicit() && m->getAccess() == AS_public && !m->isStatic() && !isa<CXXConstructorDecl>(m) &&
          !isa<CXXDestructorDecl>(m) && !m->isCopyAssignmentOperator() && !m->isMoveAssignmentOperator())
        return true;
    return false;
  };
  const auto callableMember = [&](const CXXRecordDecl* cls) -> const FieldDecl* {
    if (!behaves(cls)) return nullptr;
    for (const FieldDecl* f : cls->fields())
      if (f->getAccess() == AS_public && (holdsFunction(f->getType(), 0, false) || doorFunction(f->getType())))
        return f;
    return nullptr;
  };
  for (const CXXRecordDecl* cls : installedClasses_) {
    if (takers.count(qualified(cls)) || listedBase(cls) || !makeable(cls)) continue;
    if (const FieldDecl* f = callableMember(cls))
      takers.try_emplace(qualified(cls), rowName(cls), "its public callable member " + qualified(f));
  }

  // A class template is a holder by its pattern's own functions where their types say so
  // (above, among the installed functions), and otherwise by what it is made of: it takes the
  // caller's code through a type of its own parameters (`std::shared_ptr<Driver>`, the door's
  // `KXKept<D>`) in an instance the installed headers make (a base of an installed class, a
  // member's type), judged as a class is: a public function of its own, a constructor it
  // inherits from a base made of a template, or a public callable member, when a caller can
  // make such an object (or one of an installed class derived from it). Its rows carry the
  // template's name, whatever it is made of: the let-go list holds every instance's places
  // against it.
  for (const ClassTemplateDecl* t : installedTemplates_) {
    const std::string name = qualified(t);
    if (takers.count(name)) continue;
    for (const ClassTemplateSpecializationDecl* s : t->specializations()) {
      const CXXRecordDecl* cls = s->getDefinition();
      if (!cls) continue;
      bool held = makeable(cls);
      for (const CXXRecordDecl* r : installedClasses_)
        if (!held && r->isDerivedFrom(cls) && makeable(r)) held = true;
      if (!held) continue;
      std::string how;
      for (const CXXMethodDecl* m : cls->methods()) {
        if (m->isImplicit() || !callerCalls(m) || (m->isStatic() && !same(owned(m->getReturnType()), cls)) ||
            !takesCallback(m) || ((m->isStatic() || isa<CXXConstructorDecl>(m)) && !makeable(cls)))
          continue;
        how = qualified(m);
        break;
      }
      if (how.empty() && makeable(cls))
        if (const CXXMethodDecl* through = inheritedTaker(cls)) how = qualified(through);
      if (how.empty() && makeable(cls))
        if (const FieldDecl* f = callableMember(cls)) how = "its public callable member " + qualified(f);
      if (!how.empty()) {
        takers.try_emplace(name, rowName(cls), how);
        break;
      }
    }
  }
  for (const auto& [cls, taker] : takers)
    listed_.insert("taker " + cls + ", let-go row " + taker.first + " (" + taker.second + ")");
}

void Checks::HandleTranslationUnit(ASTContext&) {
  if (ci_.getDiagnostics().hasErrorOccurred()) return;
  derive();
  if (!config_.deriveTo.empty()) {
    writeDerived();
    if (!config_.holdersTo.empty()) writeHolders();
    return;
  }
  if (config_.list) {
    listTakers();
    for (const std::string& line : listed_) llvm::outs() << line << "\n";
    return;
  }
  Walker walker(*this);
  for (Decl* d : decls_) walker.TraverseDecl(d);
  checkRowLabels(*this);
  if (config_.places || !config_.placesTo.empty())
    writeLetGoFacts(*this, !config_.placesTo.empty() ? config_.placesTo : ci_.getFrontendOpts().OutputFile + ".let-go");
  if (config_.pads || !config_.padsTo.empty())
    writePadPlaces(*this, !config_.padsTo.empty() ? config_.padsTo : ci_.getFrontendOpts().OutputFile + ".pads");
  if (config_.questions || !config_.questionsTo.empty())
    writeQuestionPlaces(*this, !config_.questionsTo.empty() ? config_.questionsTo
                                                            : ci_.getFrontendOpts().OutputFile + ".questions");
}

bool Walker::VisitCallExpr(CallExpr* e) {
  const FileKind kind = c_.files_.of(e->getBeginLoc());
  if (!kind.production) return true;
  const FunctionDecl* callee = e->getDirectCallee();
  std::vector<const Expr*> args(e->arg_begin(), e->arg_end());
  if (const auto* m = dyn_cast<CXXMemberCallExpr>(e)) args.push_back(m->getImplicitObjectArgument());
  markDoorArguments(callee, args, isa<CXXOperatorCallExpr>(e) && callee && isa<CXXMethodDecl>(callee) ? 1 : 0);
  if (!callee) {
    // A call through a pointer to a member function of a callback interface, outside the door.
    if (const auto* mc = dyn_cast<CXXMemberCallExpr>(e); mc && kind.sdk && !kind.door && !inDoor_)
      if (const auto* op = dyn_cast<BinaryOperator>(mc->getCallee()->IgnoreParens()); op && op->isPtrMemOp())
        if (const CXXRecordDecl* i = memberOfInterface(op->getRHS()->getType()))
          c_.report(c_.door_, e->getExprLoc(),
                    "a call of the caller's " + qualified(i) + " through a pointer to its member, outside the door: "
                    "call it through its holder (KXDelegateSlot, KXDelegateList), whose call runs it behind the door");
    // A call not resolved here (in a template): its instantiation is walked too. A lambda
    // handed to a call that may be the door's is not judged in the pattern.
    if (e->isTypeDependent() || e->isValueDependent() || e->getCallee()->isTypeDependent())
      for (const Expr* a : args)
        if (const auto* l = dyn_cast_or_null<LambdaExpr>(bare(a))) markDoor(l);
    return true;
  }
  const std::string name = qualified(callee);

  // The door: a virtual call on a callback interface outside a lambda the door runs.
  if (kind.sdk && !kind.door && !inDoor_) {
    if (const auto* mc = dyn_cast<CXXMemberCallExpr>(e)) {
      const CXXMethodDecl* m = mc->getMethodDecl();
      const auto* member = dyn_cast<MemberExpr>(mc->getCallee()->IgnoreParens());
      const bool qualifiedCall = member && member->hasQualifier();
      if (m && m->isVirtual() && !qualifiedCall && !selfCallOfInterface(mc)) {
        const CXXRecordDecl* object = mc->getObjectType().isNull() ? nullptr : mc->getObjectType()->getAsCXXRecordDecl();
        // The object's own class before the conversion to the class that declares the function
        // (`this` of a class that inherits it): when that class is final, the object is of it
        // and the call runs the library's own code.
        const CXXRecordDecl* own = recordOf(mc->getImplicitObjectArgument()->IgnoreParenImpCasts()->getType());
        own = own ? own->getDefinition() : nullptr;
        const bool sealed = own && own->hasAttr<FinalAttr>() && !c_.interfaces_.count(own->getCanonicalDecl());
        if (object && !sealed && c_.interfaces_.count(object->getCanonicalDecl()))
          c_.report(c_.door_, e->getExprLoc(),
                    "a call of the caller's " + qualified(object) + "::" + m->getNameAsString() +
                        " outside the door: call it through its holder (KXDelegateSlot, KXDelegateList), "
                        "whose call runs it behind the door");
      }
    }
  }

  // JSON text.
  if (const auto* m = dyn_cast<CXXMethodDecl>(callee); m && isBasicJson(m->getParent()) && m->getNameAsString() == "dump") {
    bool replaces = false;
    const unsigned handler = 3;
    if (e->getNumArgs() > handler && !isa<CXXDefaultArgExpr>(e->getArg(handler))) {
      Expr::EvalResult value;
      const Expr* arg = e->getArg(handler);
      if (const auto* ref = dyn_cast<DeclRefExpr>(arg->IgnoreParenImpCasts()))
        if (const auto* ec = dyn_cast<EnumConstantDecl>(ref->getDecl())) replaces = ec->getNameAsString() == "replace";
    }
    if (!replaces)
      c_.report(c_.json_, e->getExprLoc(),
                "a JSON value written without replacing what is not UTF-8 (nlohmann's dump refuses it with an "
                "exception): write it with foundation::compactJson or prettyJson (platform/foundation/Json.h)");
  }
  if (llvm::StringRef(name).startswith("nlohmann::") || name == "operator<<") {
    const llvm::StringRef base = llvm::StringRef(name).rsplit("::").second.empty() ? llvm::StringRef(name)
                                                                                   : llvm::StringRef(name).rsplit("::").second;
    bool json = false;
    for (const ParmVarDecl* p : callee->parameters())
      if (isBasicJson(recordOf(p->getType()))) json = true;
    if (json && (base == "operator<<" || base == "to_string"))
      c_.report(c_.json_, e->getExprLoc(),
                "a JSON value written by nlohmann's own writer (" + base.str() +
                    "), which refuses text that is not UTF-8 with an exception: write it with "
                    "foundation::compactJson or prettyJson (platform/foundation/Json.h)");
  }

  // The file road.
  if (!kind.road) {
    std::string what;
    const llvm::StringRef n(name);
    const bool inSystem = c_.files_.of(callee->getLocation()).system;
    const unsigned argc = e->getNumArgs();
    if (inSystem) {
      if (n == "std::filesystem::remove" || n == "std::filesystem::remove_all") what = "a removal";
      else if (n == "std::filesystem::copy" || n == "std::filesystem::copy_file" || n == "std::filesystem::is_empty")
        what = "a file read";
      else if (n == "std::filesystem::rename" || n == "rename" || n == "renameat" || n == "renameat2")
        what = "a rename";
      else if (n == "fopen" || n == "freopen" || n == "fdopen" || n == "fopen64") what = "a C file";
      else if (n == "opendir" || n == "fdopendir" || n == "readdir" || n == "readdir64" || n == "scandir" ||
               n == "scandirat" || n == "nftw" || n == "ftw" || n == "glob")
        what = "a folder listed directly";
      else if (n == "unlink" || n == "unlinkat" || n == "rmdir" || (n == "remove" && argc == 1)) what = "a removal";
      else if (n == "open" || n == "open64" || n == "openat" || n == "openat64") {
        const unsigned flagsAt = n.startswith("openat") ? 2 : 1;
        bool reads = true;
        if (argc > flagsAt) {
          Expr::EvalResult value;
          if (e->getArg(flagsAt)->EvaluateAsInt(value, c_.ci_.getASTContext()))
            reads = (value.Val.getInt().getExtValue() & 3) == 0;
        }
        if (reads) what = "a file opened for reading";
      }
    }
    if (const auto* m = dyn_cast<CXXMethodDecl>(callee)) {
      const std::string cls = qualified(m->getParent());
      const std::string tmpl = templateName(m->getParent());
      if (cls == "QFile" || cls == "QDir" || cls == "QDirIterator" || cls == "QImageReader" || cls == "QImageWriter" ||
          cls == "QFileInfo")
        what = "a file or folder through Qt";
      else if ((cls == "QImage" || cls == "QPixmap" || cls == "QIcon" || cls == "QMovie") && m->getNameAsString() == "load")
        what = "an image read from a file";
      else if ((tmpl == "std::basic_ifstream" || tmpl == "std::basic_fstream" || tmpl == "std::basic_filebuf") &&
               m->getNameAsString() == "open")
        what = "a file stream";
    }
    if (!what.empty())
      c_.report(c_.road_, e->getExprLoc(),
                what + " outside the file road (" + name +
                    "): read, list, remove and set aside files through platform/foundation/Files.h");
  }
  return true;
}

bool Walker::VisitCXXConstructExpr(CXXConstructExpr* e) {
  const FileKind kind = c_.files_.of(e->getBeginLoc());
  if (!kind.production) return true;
  const CXXConstructorDecl* ctor = e->getConstructor();
  std::vector<const Expr*> args(e->arg_begin(), e->arg_end());
  markDoorArguments(ctor, args);
  if (kind.road) return true;
  const CXXRecordDecl* r = ctor->getParent();
  const std::string cls = qualified(r);
  const std::string tmpl = templateName(r);
  std::string what;
  if (tmpl == "std::basic_ifstream" || tmpl == "std::basic_fstream") what = "a file stream";
  else if ((cls == "std::filesystem::directory_iterator" || cls == "std::filesystem::recursive_directory_iterator") &&
           e->getNumArgs() > 0 && !ctor->isCopyOrMoveConstructor())
    what = "a folder listed directly";
  else if (cls == "QFile" || cls == "QDir" || cls == "QDirIterator" || cls == "QImageReader" || cls == "QImageWriter" ||
           cls == "QFileInfo")
    what = "a file or folder through Qt";
  else if ((cls == "QImage" || cls == "QPixmap" || cls == "QIcon" || cls == "QMovie") && e->getNumArgs() > 0 &&
           !ctor->isCopyOrMoveConstructor()) {
    const CXXRecordDecl* first = recordOf(ctor->getParamDecl(0)->getType());
    if (first && (qualified(first) == "QString")) what = "an image read from a file";
    if (e->getNumArgs() > 0 && isa<StringLiteral>(e->getArg(0)->IgnoreParenImpCasts())) what = "an image read from a file";
  }
  if (!what.empty())
    c_.report(c_.road_, e->getBeginLoc(),
              what + " outside the file road (" + (tmpl.empty() ? cls : tmpl) +
                  "): read, list, remove and set aside files through platform/foundation/Files.h");
  return true;
}

bool Walker::VisitFieldDecl(FieldDecl* f) {
  const FileKind kind = c_.files_.of(f->getLocation());
  if (!kind.sdk || kind.door) return true;
  const CXXRecordDecl* owner = dyn_cast<CXXRecordDecl>(f->getParent());
  if (owner && owner->isLambda()) return true;
  if (const CXXRecordDecl* i = c_.heldInterface(f->getType()))
    c_.report(c_.door_, f->getLocation(),
              "`" + f->getNameAsString() + "` holds the caller's " + qualified(i) +
                  " outside the door: hold it in a KXDelegateSlot or a KXDelegateList (sdk/foundation), which "
                  "call it only behind the door");
  // A public field of a class the caller hands over, or a function value (not a pointer to one of
  // a library's functions the library resolved) in any public class of the installed headers.
  else if (kind.installed && f->getAccess() == AS_public && owner && c_.publicScope(owner) &&
           c_.holdsFunction(f->getType(), 0, c_.takenClasses_.count(owner->getCanonicalDecl()) > 0))
    c_.report(c_.door_, f->getLocation(),
              "`" + f->getNameAsString() + "` is a public field that holds a function the caller sets and the SDK "
              "calls: take it in the door's holder (a KXBlock or KXHandler of sdk/foundation/KXCallerDoor.h, a "
              "foundation::CallerBlock), which calls it only behind the door");
  return true;
}

// A pointer to a member function of a callback interface, made outside the door: whatever
// calls through it later (a member call, std::invoke, a bound function) calls the caller's code
// bare.
bool Walker::VisitUnaryOperator(UnaryOperator* u) {
  if (u->getOpcode() != UO_AddrOf || inDoor_) return true;
  const FileKind kind = c_.files_.of(u->getBeginLoc());
  if (!kind.production || !kind.sdk || kind.door) return true;
  if (const CXXRecordDecl* i = memberOfInterface(u->getType()))
    c_.report(c_.door_, u->getExprLoc(),
              "a pointer to a function of the caller's " + qualified(i) +
                  " made outside the door: call the caller's code through its holder (KXDelegateSlot, "
                  "KXDelegateList), whose call runs it behind the door");
  return true;
}

bool Walker::VisitVarDecl(VarDecl* v) {
  const FileKind kind = c_.files_.of(v->getLocation());
  if (!kind.sdk || kind.door || isa<ParmVarDecl>(v) || v->isImplicit()) return true;
  const CXXRecordDecl* i = c_.heldInterface(v->getType());
  if (!i) return true;
  if (v->hasGlobalStorage() || v->isStaticDataMember()) {
    c_.report(c_.door_, v->getLocation(),
              "`" + v->getNameAsString() + "` holds the caller's " + qualified(i) +
                  " outside the door: hold it in a KXDelegateSlot or a KXDelegateList (sdk/foundation)");
    return true;
  }
  // A local: kept from a call that answers a callback (a getter's answer), in any form.
  if (const Expr* init = v->getInit()) {
    const Expr* e = bare(init);
    if (const auto* list = dyn_cast<InitListExpr>(e); list && list->getNumInits() == 1) e = bare(list->getInit(0));
    if (const auto* paren = dyn_cast<ParenListExpr>(e); paren && paren->getNumExprs() == 1) e = bare(paren->getExpr(0));
    if (const auto* call = dyn_cast<CallExpr>(e)) {
      const FunctionDecl* callee = call->getDirectCallee();
      if (callee && !isDoor(callee) && c_.files_.of(callee->getLocation()).production &&
          c_.heldInterface(callee->getReturnType()))
        c_.report(c_.door_, v->getLocation(),
                  "`" + v->getNameAsString() + "` keeps the caller's " + qualified(i) + " that " + qualified(callee) +
                      " answers: the SDK calls the caller's code only through its holder, behind the door");
    }
  }
  return true;
}

// The uses of the callback functions a function takes.
void Walker::takenUses(const FunctionDecl* f) {
  if (!c_.files_.of(f->getLocation()).sdk || c_.files_.of(f->getLocation()).door) return;
  const FunctionDecl* canonical = f->getCanonicalDecl();
  bool takes = false;
  for (const FunctionDecl* t : c_.takers_)
    if (t->getCanonicalDecl() == canonical) takes = true;
  std::set<const ParmVarDecl*> taken;
  if (takes)
    for (const ParmVarDecl* p : f->parameters())
      if (c_.takesFunction(p->getType())) taken.insert(p);
  // An instantiation of a taker's template: the callables it takes generically.
  for (unsigned i : c_.genericIndices(f)) taken.insert(f->getParamDecl(i));
  if (taken.empty()) return;

  // A walk with the way up: each use judged by what holds it.
  struct Use {
    Walker& w;
    const std::set<const ParmVarDecl*>& taken;
    const FunctionDecl* f;
    std::vector<const Stmt*> up;
    int lambdas = 0;
    // Following a function lent on (below): the field it is bound to, if any; faults are
    // counted, not reported.
    const FieldDecl* field = nullptr;
    int depth = 0;
    bool quiet = false;
    int faults = 0;

    bool handedOn(const Expr* arg, const FunctionDecl* callee, unsigned index) {
      if (!callee) return false;
      if (w.isDoor(callee) || w.doorHelper(callee, index)) return true;
      if (lent(callee, index)) return true;
      for (const FunctionDecl* t : w.c_.takers_)
        if (t->getCanonicalDecl() == callee->getCanonicalDecl() && index < callee->getNumParams() &&
            w.c_.takesFunction(callee->getParamDecl(index)->getType()))
          return true;
      for (unsigned i : w.c_.genericIndices(callee))
        if (i == index) return true;
      (void)arg;
      return false;
    }

    // A function lent, not given: bound to a reference parameter of a function of the
    // production code whose body (here) only calls, tests or hands it on in the same ways, or
    // binds it to a reference field whose every use in its class is one of those. No copy is
    // made on that road, so nothing outlives the call that lent it.
    bool lent(const FunctionDecl* callee, unsigned index) {
      const FunctionDecl* def = nullptr;
      if (depth > 3 || !callee->hasBody(def) || !def || !def->getBody() || index >= def->getNumParams()) return false;
      if (!w.c_.files_.of(def->getLocation()).production) return false;
      const ParmVarDecl* p = def->getParamDecl(index);
      if (!p->getType()->isReferenceType() || !isFunctionValue(p->getType())) return false;
      const std::set<const ParmVarDecl*> one{p};
      Use inner{w, one, def, {}, 0, nullptr, depth + 1, true, 0};
      inner.walkFunction(def);
      return inner.faults == 0;
    }

    // The uses of a reference field bound to a lent function, in its class's functions.
    bool fieldUsesAllowed(const FieldDecl* fd) {
      if (depth > 3) return false;
      const auto* record = dyn_cast<CXXRecordDecl>(fd->getParent());
      if (!record) return false;
      static const std::set<const ParmVarDecl*> none;
      Use inner{w, none, f, {}, 0, fd, depth + 1, true, 0};
      for (const CXXMethodDecl* m : record->methods()) {
        const FunctionDecl* def = nullptr;
        if (m->hasBody(def) && def && def->getBody() && !isa<CXXConstructorDecl>(def)) inner.walk(def->getBody());
      }
      return inner.faults == 0;
    }

    void walkFunction(const FunctionDecl* fn) {
      if (const auto* ctor = dyn_cast<CXXConstructorDecl>(fn))
        for (const CXXCtorInitializer* init : ctor->inits()) {
          if (!init->isWritten()) continue;
          const FieldDecl* member = init->getMember();
          const auto* ref = dyn_cast_or_null<DeclRefExpr>(init->getInit()->IgnoreParenImpCasts());
          if (member && ref && member->getType()->isReferenceType() && isa<ParmVarDecl>(ref->getDecl()) &&
              taken.count(cast<ParmVarDecl>(ref->getDecl()))) {
            if (!fieldUsesAllowed(member)) fault(ref, cast<ParmVarDecl>(ref->getDecl())->getNameAsString());
            continue;
          }
          walk(init->getInit());
        }
      walk(fn->getBody());
    }

    void fault(const Expr* at, const std::string& name) {
      if (quiet) {
        faults++;
        return;
      }
      w.c_.report(w.c_.door_, at->getExprLoc(),
                  "the caller's function `" + name + "` (taken by " + qualified(f) +
                      ") is kept to be called later, outside the door: hold it in a KXBlock or KXHandler "
                      "(sdk/foundation/KXCallerDoor.h), which calls it only behind the door");
    }

    // Whether a type is an optional, whose `*`, `->` and `value` reach what it holds.
    static bool holder(QualType t) {
      t = t.getNonReferenceType();
      if (const auto* p = t->getAs<PointerType>()) t = p->getPointeeType();
      return templateName(t->getAsCXXRecordDecl()) == "std::optional";
    }

    // Whether the use at the top of `up` is allowed.
    bool allowed(const Expr* ref) {
      if (lambdas > 0) return false;
      const Stmt* child = ref;
      for (size_t i = up.size(); i-- > 0;) {
        const Stmt* s = up[i];
        if (isa<ImplicitCastExpr>(s) || isa<ParenExpr>(s) || isa<MaterializeTemporaryExpr>(s) ||
            isa<CXXBindTemporaryExpr>(s)) {
          if (const auto* cast = dyn_cast<ImplicitCastExpr>(s))
            if (cast->getCastKind() == CK_PointerToBoolean || cast->getType()->isBooleanType()) return true;
          child = s;
          continue;
        }
        if (const auto* call = dyn_cast<CallExpr>(s)) {
          if (const auto* op = dyn_cast<CXXOperatorCallExpr>(call)) {
            if (op->getOperator() == OO_Call && op->getArg(0) == child) return true;  // called at once
            if ((op->getOperator() == OO_EqualEqual || op->getOperator() == OO_ExclaimEqual)) return true;
            // The function an optional holds: judged as the function.
            if ((op->getOperator() == OO_Star || op->getOperator() == OO_Arrow) && op->getArg(0) == child &&
                holder(op->getArg(0)->getType())) {
              child = s;
              continue;
            }
          }
          if (call->getCallee() == child || call->getCallee()->IgnoreParenImpCasts() == ref)
            return true;  // a function pointer called at once
          if (const auto* mc = dyn_cast<CXXMemberCallExpr>(call))
            if (mc->getImplicitObjectArgument() == child || mc->getImplicitObjectArgument()->IgnoreParenImpCasts() == ref)
              if (const auto* conv = dyn_cast_or_null<CXXConversionDecl>(mc->getMethodDecl()))
                return conv->getConversionType()->isBooleanType();  // tested
          const FunctionDecl* callee = call->getDirectCallee();
          if (callee && (qualified(callee) == "std::move" || qualified(callee) == "std::forward")) {
            child = s;
            continue;
          }
          // The function a variant, a tuple or a pair holds: judged as the function; which one a
          // variant holds: a test.
          if (callee && qualified(callee) == "std::get" && call->getNumArgs() == 1 && call->getArg(0) == child) {
            child = s;
            continue;
          }
          if (callee && qualified(callee) == "std::holds_alternative") return true;
          for (unsigned a = 0; a < call->getNumArgs(); ++a)
            if (call->getArg(a) == child) return handedOn(call->getArg(a), callee, a);
          return false;
        }
        if (const auto* ctor = dyn_cast<CXXConstructExpr>(s)) {
          const CXXConstructorDecl* cd = ctor->getConstructor();
          if (w.isDoor(cd)) return true;
          // A copy or move that makes the argument of a call: judged by that call.
          if (cd->isCopyOrMoveConstructor() || cd->isConvertingConstructor(false)) {
            child = s;
            continue;
          }
          for (unsigned a = 0; a < ctor->getNumArgs(); ++a)
            if (ctor->getArg(a) == child) return handedOn(ctor->getArg(a), cd, a);
          return false;
        }
        // A member of the function: only its test (`explicit operator bool`, a task's `valid`)
        // or its call; of an optional or a variant that holds it: its test, or the function
        // (judged on).
        if (const auto* member = dyn_cast<MemberExpr>(s)) {
          if (i == 0 || member->getBase()->IgnoreParenImpCasts() != cast<Expr>(child)->IgnoreParenImpCasts())
            return false;
          const auto* call = dyn_cast<CXXMemberCallExpr>(up[i - 1]);
          const CXXMethodDecl* m = call ? call->getMethodDecl() : nullptr;
          if (!m) return false;
          if (const auto* conv = dyn_cast<CXXConversionDecl>(m)) return conv->getConversionType()->isBooleanType();
          if (m->getOverloadedOperator() == OO_Call) return true;
          const std::string name = m->getNameAsString();
          if (name == "valid" || name == "has_value" || name == "index") return true;
          if (holder(member->getBase()->getType()) &&
              (name == "value" || m->getOverloadedOperator() == OO_Star || m->getOverloadedOperator() == OO_Arrow)) {
            child = call;
            --i;
            continue;
          }
          return false;
        }
        if (const auto* op = dyn_cast<UnaryOperator>(s)) return op->getOpcode() == UO_LNot;
        if (const auto* op = dyn_cast<BinaryOperator>(s))
          return op->getOpcode() == BO_EQ || op->getOpcode() == BO_NE || op->getOpcode() == BO_LAnd ||
                 op->getOpcode() == BO_LOr;
        if (isa<IfStmt>(s) || isa<WhileStmt>(s) || isa<ConditionalOperator>(s)) return true;
        return false;
      }
      return false;
    }

    void walk(const Stmt* s) {
      if (!s) return;
      if (const auto* ref = dyn_cast<DeclRefExpr>(s)) {
        if (const auto* p = dyn_cast<ParmVarDecl>(ref->getDecl()); p && taken.count(p) && !allowed(ref))
          fault(ref, p->getNameAsString());
        return;
      }
      if (const auto* member = dyn_cast<MemberExpr>(s); member && field && member->getMemberDecl() == field) {
        if (!allowed(member)) fault(member, field->getNameAsString());
        return;
      }
      const auto* lambda = dyn_cast<LambdaExpr>(s);
      const bool door = lambda && w.doorLambdas_.count(lambda);
      if (lambda && !door) lambdas++;
      up.push_back(s);
      if (lambda) {
        for (const Expr* init : lambda->capture_inits()) walk(init);
        walk(lambda->getBody());
      } else {
        for (const Stmt* child : s->children()) walk(child);
      }
      up.pop_back();
      if (lambda && !door) lambdas--;
    }
  } use{*this, taken, f, {}, 0};
  use.walkFunction(f);
}

// ---- A row's labels ----------------------------------------------------------------------

// The classes of one compile, and what the row rule derives from them: the toolkit's cell and
// label classes, and the row types (the classes a table's row is made of).
class RowLabels : public RecursiveASTVisitor<RowLabels> {
 public:
  explicit RowLabels(Checks& c) : c_(c) {}

  bool shouldVisitTemplateInstantiations() const { return true; }
  bool shouldVisitImplicitCode() const { return false; }

  void run() {
    for (Decl* d : c_.decls_) collect(d);
    if (!cell_ || !label_) return;
    derive();
    judgeFields();
    for (Decl* d : c_.decls_) TraverseDecl(d);
  }

  // ---- The classes

  void collect(Decl* d) {
    struct Collector : RecursiveASTVisitor<Collector> {
      RowLabels& r;
      explicit Collector(RowLabels& rl) : r(rl) {}
      bool shouldVisitTemplateInstantiations() const { return true; }
      bool VisitCXXRecordDecl(CXXRecordDecl* d) {
        if (!d->isThisDeclarationADefinition() || d->isLambda() || d->isDependentContext()) return true;
        const std::string name = qualified(d);
        if (name == "ui::TableViewCell") r.cell_ = d;
        else if (name == "ui::Label") r.label_ = d;
        else if (name == "ui::AnyLengthLabel") r.anyLength_ = d;
        r.records_.push_back(d);
        return true;
      }
    } collector(*this);
    collector.TraverseDecl(d);
  }

  static bool is(const CXXRecordDecl* r, const CXXRecordDecl* base) {
    if (!r || !base) return false;
    r = r->getDefinition();
    if (!r) return false;
    return r->getCanonicalDecl() == base->getCanonicalDecl() || r->isDerivedFrom(base);
  }
  // A label whose cut text nothing reads whole: the toolkit's label, or a class of it that is
  // not one made for a text of any length.
  bool plainLabel(const CXXRecordDecl* r) const { return is(r, label_) && !is(r, anyLength_); }
  bool cell(const CXXRecordDecl* r) const { return is(r, cell_); }

  // Each class a type holds: through arrays and the type arguments of the standard library's
  // templates (smart pointers, containers, optionals), and with `owned` false through
  // pointers, references and weak pointers too (what it names without owning).
  template <class F>
  void eachHeld(QualType t, bool owned, F&& each, int depth = 0) const {
    if (t.isNull() || depth > 12) return;
    t = t.getCanonicalType();
    if (const auto* r = t->getAs<ReferenceType>()) {
      if (!owned) eachHeld(r->getPointeeType(), owned, each, depth + 1);
      return;
    }
    if (const auto* p = t->getAs<PointerType>()) {
      if (!owned) eachHeld(p->getPointeeType(), owned, each, depth + 1);
      return;
    }
    if (const auto* a = t->getAsArrayTypeUnsafe()) return eachHeld(a->getElementType(), owned, each, depth + 1);
    const CXXRecordDecl* r = t->getAsCXXRecordDecl();
    if (!r) return;
    if (const auto* instance = dyn_cast<ClassTemplateSpecializationDecl>(r);
        instance && c_.files_.of(instance->getSpecializedTemplate()->getLocation()).system) {
      if (isStdFunction(r) || (owned && templateName(r) == "std::weak_ptr")) return;
      for (const TemplateArgument& a : instance->getTemplateArgs().asArray())
        if (a.getKind() == TemplateArgument::Type) eachHeld(a.getAsType(), owned, each, depth + 1);
      return;
    }
    each(r);
  }
  const CXXRecordDecl* heldPlainLabel(QualType t) const {
    const CXXRecordDecl* found = nullptr;
    eachHeld(t, false, [&](const CXXRecordDecl* r) {
      if (!found && plainLabel(r)) found = r;
    });
    return found;
  }
  bool holdsCell(QualType t) const {
    bool found = false;
    eachHeld(t, false, [&](const CXXRecordDecl* r) { found = found || cell(r); });
    return found;
  }

  // The row types: every cell class, and what a row type owns (a field's class, through smart
  // pointers and containers) or derives from, in the production code.
  void derive() {
    std::vector<const CXXRecordDecl*> todo;
    for (const CXXRecordDecl* r : records_)
      if (cell(r)) todo.push_back(r);
    while (!todo.empty()) {
      const CXXRecordDecl* r = todo.back()->getDefinition();
      todo.pop_back();
      if (!r || !c_.files_.of(r->getLocation()).production || !rows_.insert(r->getCanonicalDecl()).second) continue;
      rowOf_[r->getCanonicalDecl()] = r;
      for (const FieldDecl* f : r->fields())
        eachHeld(f->getType(), true, [&](const CXXRecordDecl* held) { todo.push_back(held); });
      for (const CXXBaseSpecifier& b : r->bases())
        if (const CXXRecordDecl* base = b.getType()->getAsCXXRecordDecl()) todo.push_back(base);
    }
  }

  bool row(const CXXRecordDecl* r) const { return r && rows_.count(r->getCanonicalDecl()); }

  void judgeFields() {
    for (const auto& [canonical, r] : rowOf_)
      for (const FieldDecl* f : r->fields())
        if (const CXXRecordDecl* l = heldPlainLabel(f->getType()))
          c_.report(c_.rowLabel_, f->getLocation(),
                    "`" + f->getNameAsString() + "` of " + qualified(r) + ", a part of a table's row, holds a " +
                        qualified(l) + ", whose cut text nothing reads whole: a row's label is a ui::RowTextLabel "
                        "(a long press reads its cut text whole, a tap chooses the row), or a ui::AnyLengthLabel "
                        "where its tap shows it (platform/ui/Label.h)");
  }

  // ---- The functions that make a row

  // A member function of a row type, or a function (a lambda among them) that answers a cell.
  bool rowFunction(const FunctionDecl* f) const {
    if (!f) return false;
    if (const auto* m = dyn_cast<CXXMethodDecl>(f); m && !m->getParent()->isLambda() && row(m->getParent())) return true;
    return holdsCell(f->getReturnType());
  }

  bool TraverseDecl(Decl* d) {
    if (!d) return true;
    if (!isa<TranslationUnitDecl>(d) && !isa<LinkageSpecDecl>(d) && !isa<NamespaceDecl>(d)) {
      const FileKind k = c_.files_.of(d->getLocation());
      if (k.system || !k.production) return true;
    }
    const auto* f = dyn_cast<FunctionDecl>(d);
    const bool saved = inRow_;
    if (f) inRow_ = rowFunction(f);
    const bool ok = RecursiveASTVisitor::TraverseDecl(d);
    inRow_ = saved;
    return ok;
  }
  bool TraverseLambdaExpr(LambdaExpr* e) {
    const bool saved = inRow_;
    inRow_ = inRow_ || rowFunction(e->getCallOperator());
    const bool ok = RecursiveASTVisitor::TraverseLambdaExpr(e);
    inRow_ = saved;
    return ok;
  }

  void made(const Expr* e, const CXXRecordDecl* l) {
    if (!inRow_ || !l || !plainLabel(l) || !c_.files_.of(e->getBeginLoc()).production) return;
    c_.report(c_.rowLabel_, e->getExprLoc(),
              "a " + qualified(l) + " made for a table's row, whose cut text nothing reads whole: a row's label is "
              "a ui::RowTextLabel (a long press reads its cut text whole, a tap chooses the row), or a "
              "ui::AnyLengthLabel where its tap shows it (platform/ui/Label.h)");
  }
  bool VisitCXXConstructExpr(CXXConstructExpr* e) {
    // A whole object (not the label part of a class made from it, nor a copy).
    if (e->getConstructionKind() == CXXConstructExpr::CK_Complete && !e->getConstructor()->isCopyOrMoveConstructor())
      made(e, e->getConstructor()->getParent());
    return true;
  }
  bool VisitCXXNewExpr(CXXNewExpr* e) {
    made(e, e->getAllocatedType()->getAsCXXRecordDecl());
    return true;
  }
  // A call of a template given the label's class that makes one (`ui::makeView<ui::Label>`,
  // `std::make_shared<ui::Label>`): its instantiated code constructs one, however deep (a cast
  // of a pointer given the class makes none).
  bool VisitCallExpr(CallExpr* e) {
    const FunctionDecl* callee = e->getDirectCallee();
    const TemplateArgumentList* args = callee && inRow_ ? callee->getTemplateSpecializationArgs() : nullptr;
    if (!args) return true;
    auto judge = [&](const TemplateArgument& a) {
      if (a.getKind() != TemplateArgument::Type) return;
      const CXXRecordDecl* l = a.getAsType()->getAsCXXRecordDecl();
      if (l && plainLabel(l) && makes(callee, l->getCanonicalDecl(), 0)) made(e, l);
    };
    for (const TemplateArgument& a : args->asArray()) {
      judge(a);
      if (a.getKind() == TemplateArgument::Pack)
        for (const TemplateArgument& p : a.pack_elements()) judge(p);
    }
    return true;
  }

  // Whether `f`'s code (a template's instantiation; its constructors' initializers too, and
  // the template code it calls) constructs an object of class `l`.
  bool makes(const FunctionDecl* f, const CXXRecordDecl* l, int depth) {
    if (!f || depth > 16) return false;
    const FunctionDecl* def = nullptr;
    if (!f->hasBody(def) || !def) return false;
    const auto key = std::make_pair(def->getCanonicalDecl(), l);
    if (auto it = makes_.find(key); it != makes_.end()) return it->second;
    makes_[key] = false;  // a recursion answers no
    bool found = false;
    std::function<void(const Stmt*)> walk = [&](const Stmt* s) {
      if (!s || found) return;
      const FunctionDecl* next = nullptr;
      if (const auto* ce = dyn_cast<CXXConstructExpr>(s)) {
        const CXXRecordDecl* r = ce->getConstructor()->getParent();
        if (ce->getConstructionKind() == CXXConstructExpr::CK_Complete && r->getCanonicalDecl() == l &&
            !ce->getConstructor()->isCopyOrMoveConstructor())
          found = true;
        next = ce->getConstructor();
      } else if (const auto* ne = dyn_cast<CXXNewExpr>(s)) {
        if (const CXXRecordDecl* r = ne->getAllocatedType()->getAsCXXRecordDecl(); r && r->getCanonicalDecl() == l)
          found = true;
      } else if (const auto* call = dyn_cast<CallExpr>(s)) {
        next = call->getDirectCallee();
      }
      // Only template code goes on: what the label's class was given to.
      if (!found && next && (next->isTemplateInstantiation() || isa<ClassTemplateSpecializationDecl>(next->getDeclContext())))
        found = makes(next, l, depth + 1);
      for (const Stmt* child : s->children()) walk(child);
    };
    if (const auto* ctor = dyn_cast<CXXConstructorDecl>(def))
      for (const CXXCtorInitializer* init : ctor->inits()) walk(init->getInit());
    walk(def->getBody());
    return makes_[key] = found;
  }

 private:
  Checks& c_;
  const CXXRecordDecl* cell_ = nullptr;
  const CXXRecordDecl* label_ = nullptr;
  const CXXRecordDecl* anyLength_ = nullptr;
  std::vector<const CXXRecordDecl*> records_;
  std::set<const CXXRecordDecl*> rows_;
  std::map<const CXXRecordDecl*, const CXXRecordDecl*> rowOf_;
  std::map<std::pair<const FunctionDecl*, const CXXRecordDecl*>, bool> makes_;
  bool inRow_ = false;
};

void checkRowLabels(Checks& c) { RowLabels(c).run(); }

// ---- The let-go facts -----------------------------------------------------------------------
//
// What the let-go list (scripts/let-go-list) derives the places from: where each function of
// the SDK's sources calls out and whom it reaches. Written by each compile of the SDK's own
// folders (places: next to its object, `<object>.let-go`; places-to=: there), one fact a line,
// tab-separated:
//   F <function> <class or -> <flags> <where> <symbol>   a function this compile declares in
//       an installed class or defines; flags: m member, s static, v virtual, c constructor,
//       u public (and its class with it), i declared in an installed header, d a door file's,
//       b defined here, x catches every exception (the door's own run of the caller's code),
//       h holds its object for the whole call at its entry (below); symbol: the name its
//       object's code has (mangled; "-" when it has none here)
//   M <symbol> <where>                           the code of a function the compiler writes for
//       a class of the sources (a constructor, destructor or assignment not written out)
//   B <class> <base>                             a base of a class
//   O <function> <function it overrides>
//   C <from> <to> <how> <object class or -> <where> <owner> <value> <after>   a call: t on its own
//       object, o on another object of that class, n a new object of that class, f a free or
//       static function; then v when the call goes by virtual dispatch, i when it is a function
//       of the caller's interface (a call into the caller's code, unless the object is a value
//       of the library's own: below), l when it is one of an interface lent for a call (the
//       caller's only through a parameter the caller lent), k when it is the door's run
//       of a block it holds; owner: when the object is a member, the class of the object it is
//       a member of (t: its own); value: when the object is a callable of the function (below);
//       after: a when, once the call has returned, the function touches its object (`this`) on
//       some path before it asks a life's watch (a branch on a `foundation::CallerLife::Watch`),
//       w when it touches it only past such a branch (a watch says nothing in a destructor's
//       call: the object's own life is there until its end), then s when every path on from
//       the call branches on a watch before the function returns (so: a, w, s, ws or -)
//   L <lambda> <function it is made in> <1 if it captures the object, else 0> <where> <owner>
//       <symbols> owner: when it is handed to the door's holder that is another object's
//       member, that object's class (its calls out are that object's); symbols: the names of
//       its code (its call operator's, its conversion and what the compiler writes for it), by ","
//   R <function> <value> <function named> <where> <after>   a function named as a value in a
//       function (its address handed on, to a thread or to another library that calls it);
//       after: a when, once it was named, the function touches its object (`this`) on some
//       path before it asks a life's watch (the function named may run in any call after it,
//       as a C library's callback runs in a later call of that library's), w when only past
//       one, else -
//   V <value> <function>                         a parameter of a function followed as a value
//       (below): a callable, or an object of the caller's interface
//   U <value> <home> <context> <what> [<target> <where>]  a use of a callable: a parameter of a
//       function (P:<function>#<index>), a local holding one (V:<function>#<name>@<line>), a
//       lambda (L:<lambda>) or a function named as a value (G:<function>@<home>), made in
//       <home>, used in <context> (the home or a lambda in it): call (called at once), keep
//       (kept: called later), thread (handed to a new thread), pass (handed to the parameter
//       <target>, in the call at <where>)
//   W <function or lambda> <where>                  the witness: a function of the sources this
//       compile defines, or a lambda it makes, found by a walk of its own (below); the let-go
//       list holds the other facts against it
// The join walks these from every public call of a class the caller holds and from every
// callable kept or handed to a thread.
//
// A hold at entry (h): the function's first statement, before anything that may call out and
// on no branch, declares a `foundation::CallerHold` made of its object (`const auto held =
// foundation::CallerHold::of(this);`), or hands its object to a function that holds that
// parameter so at its own entry (the door: `return facade_guard::call<R>(this, ...)`, whose
// first statement is `const auto held = hold(self);`). The compile that defines the function
// decides it, where the door's templates are at hand; which public calls need it is known only
// once every compile's places are joined (scripts/let-go-list).
// Writes `lines` to `to` whole (through a file beside it, renamed), or fails the compile saying
// `what` could not be written.
void writeLines(Checks& c, const std::set<std::string>& lines, const std::string& to, const char* what) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const std::string part = to + ".part";
  std::error_code failed;
  {
    llvm::raw_fd_ostream out(part, failed);
    if (!failed) out << text;
  }
  if (!failed) failed = llvm::sys::fs::rename(part, to);
  if (failed)
    c.ci_.getDiagnostics().Report(c.ci_.getDiagnostics().getCustomDiagID(
        DiagnosticsEngine::Error, "kestra checks: cannot write %0 to %1: %2"))
        << what << to << failed.message();
}

class LetGoFacts {
 public:
  explicit LetGoFacts(Checks& c) : c_(c), policy_(c.ci_.getASTContext().getLangOpts()) {
    policy_.SuppressInlineNamespace = true;
    policy_.SuppressUnwrittenScope = true;
    policy_.FullyQualifiedName = true;
  }

  void run(const std::string& to);

 private:
  // The witness: every function of the sources this compile defines and every lambda it makes,
  // one W line each, found by a walk of its own over the whole unit (into bodies, initialisers
  // and default arguments, instances of templates included), not by the walk that writes the
  // facts. The let-go list holds the facts against it: a function the compiler inlined has no
  // symbol in its object, so the symbol table cannot tell that its facts went missing. What the
  // facts leave out on purpose is left out here the same way: a template's own pattern (only
  // its instances are code), a declaration without a body, what the compiler writes for a class
  // and a file not of the sources' (both are held by their symbols: M lines).
  void witness();

  struct Context {
    std::string id;                                     // the function or lambda walked
    std::map<const ValueDecl*, std::pair<std::string, std::string>> values;  // decl -> (value id, home)
    std::set<const Stmt*> after = {};  // its calls after which it touches its object unwatched
    // ... and those after which it touches its object only once a watch was asked: no less a
    // touch in a destructor's call, where every watch of the object's own life says "there"
    std::set<const Stmt*> pastWatch = {};
    std::set<const Stmt*> watched = {};  // its calls after which every road branches on a watch
  };

  // Whether the rules look at a declaration's file here: the SDK's and the platform's sources,
  // and the door's files wherever they are.
  bool seen(SourceLocation loc) {
    const FileKind k = c_.files_.of(loc);
    return !k.system && (k.production || k.door);
  }
  bool door(const Decl* d) {
    if (c_.files_.of(d->getLocation()).door) return true;
    if (const auto* f = dyn_cast<FunctionDecl>(d))
      if (const FunctionDecl* p = f->getTemplateInstantiationPattern()) return c_.files_.of(p->getLocation()).door;
    return false;
  }

  std::string where(SourceLocation loc) {
    SourceManager& sm = c_.ci_.getSourceManager();
    loc = sm.getExpansionLoc(loc);
    return c_.files_.relativeName(loc) + ":" + std::to_string(sm.getSpellingLineNumber(loc));
  }
  std::string type(QualType t) { return t.getCanonicalType().getAsString(policy_); }
  std::string className(const CXXRecordDecl* r) {
    std::string out;
    llvm::raw_string_ostream os(out);
    r->getNameForDiagnostic(os, policy_, true);
    return os.str();
  }
  // A lambda by where it is written: where its macro was used too, for one made by a macro.
  std::string lambdaId(const CXXRecordDecl* lambda) {
    SourceManager& sm = c_.ci_.getSourceManager();
    const auto at = [&](SourceLocation loc) {
      return c_.files_.relativeName(loc) + ":" + std::to_string(sm.getSpellingLineNumber(loc)) + ":" +
             std::to_string(sm.getSpellingColumnNumber(loc));
    };
    const SourceLocation loc = lambda->getLocation();
    std::string out = "lambda@" + at(sm.getExpansionLoc(loc));
    if (loc.isMacroID()) out += "/" + at(sm.getSpellingLoc(loc));
    return out;
  }
  std::string id(const FunctionDecl* f) {
    if (const auto* m = dyn_cast<CXXMethodDecl>(f); m && m->getParent()->isLambda()) return lambdaId(m->getParent());
    std::string out;
    llvm::raw_string_ostream os(out);
    if (!f->isExternallyVisible()) os << c_.files_.relativeName(f->getLocation()) << "::";
    f->getNameForDiagnostic(os, policy_, true);
    os << "(";
    for (unsigned i = 0; i < f->getNumParams(); ++i) os << (i ? "," : "") << type(f->getParamDecl(i)->getType());
    os << ")";
    if (const auto* m = dyn_cast<CXXMethodDecl>(f); m && m->isConst()) os << " const";
    return os.str();
  }

  // Whether a parameter is followed as a value: a callable, or an object of the caller's
  // interface (through a pointer, a reference or a smart pointer), whose calls are calls out
  // only when it may be the caller's.
  bool followed(QualType t) { return callableValue(t) || c_.heldInterface(t) != nullptr; }

  // Whether a parameter's type holds a callable: a function, a pointer to one, a function
  // value, a lambda or a class called as a function, or the door's holder of a function.
  bool callableValue(QualType t) {
    if (Checks::callable(t)) return true;
    const auto* s = dyn_cast_or_null<ClassTemplateSpecializationDecl>(t.getNonReferenceType()->getAsCXXRecordDecl());
    if (!s || !c_.files_.of(s->getSpecializedTemplate()->getLocation()).door) return false;
    for (const QualType a : typeArguments(s))
      if (a->isFunctionType()) return true;
    return false;
  }

  // Whether `answer` is a template's instance made of `type` (a smart pointer to it, an
  // optional of it), or of a class `type` converts to.
  static bool holdsType(QualType answer, QualType type) {
    const auto* s = dyn_cast_or_null<ClassTemplateSpecializationDecl>(answer.getNonReferenceType()->getAsCXXRecordDecl());
    if (!s) return false;
    const QualType value = type.getNonReferenceType().getCanonicalType().getUnqualifiedType();
    for (const QualType a : typeArguments(s)) {
      const QualType held = a.getCanonicalType().getUnqualifiedType();
      if (held == value) return true;
      const CXXRecordDecl* r = held->getAsCXXRecordDecl();
      if (r && (r = r->getDefinition()))
        for (const CXXConstructorDecl* c : r->ctors())
          if (c->getNumParams() >= 1 && c->getMinRequiredArguments() <= 1 && !c->isCopyOrMoveConstructor()) return true;
    }
    return false;
  }

  void line(std::initializer_list<std::string> fields) {
    std::string l;
    for (const std::string& f : fields) {
      if (!l.empty()) l += '\t';
      l += f;
    }
    lines_.insert(l);
  }

  // A function's fact and what it overrides.
  void function(const FunctionDecl* f) {
    const auto* m = dyn_cast<CXXMethodDecl>(f);
    std::string flags;
    if (m) flags += 'm';
    if (m && m->isStatic()) flags += 's';
    if (m && m->isVirtual()) flags += 'v';
    if (isa<CXXConstructorDecl>(f)) flags += 'c';
    if (m && m->getAccess() == AS_public && c_.publicScope(m->getParent())) flags += 'u';
    if (c_.files_.of(f->getFirstDecl()->getLocation()).installed) flags += 'i';
    if (door(f)) flags += 'd';
    if (f->doesThisDeclarationHaveABody()) flags += 'b';
    if (f->hasBody() && catchesAll(f->getBody())) flags += 'x';
    const bool body = f->doesThisDeclarationHaveABody() && !f->isDependentContext();
    if (body && m && !m->isStatic() && holdsAtEntry(f, -1)) flags += 'h';
    line({"F", id(f), m ? className(m->getParent()) : "-", flags.empty() ? "-" : flags, where(f->getLocation()),
          body ? symbol(f) : "-"});
    if (m)
      for (const CXXMethodDecl* o : m->overridden_methods()) line({"O", id(m), id(o)});
  }
  static bool catchesAll(const Stmt* s) {
    if (!s) return false;
    if (const auto* c = dyn_cast<CXXCatchStmt>(s); c && !c->getExceptionDecl()) return true;
    for (const Stmt* child : s->children())
      if (catchesAll(child)) return true;
    return false;
  }

  // Whether `f`'s first statement holds its object (`param` -1) or its parameter `param` for the
  // whole call (the hold at entry: above the class).
  bool holdsAtEntry(const FunctionDecl* f, int param, int depth = 0) {
    const FunctionDecl* def = nullptr;
    if (depth > 8 || !f->hasBody(def) || !def || (param >= 0 && unsigned(param) >= def->getNumParams())) return false;
    const auto* body = dyn_cast_or_null<CompoundStmt>(def->getBody());
    if (!body || body->body_empty()) return false;
    const ValueDecl* what = param >= 0 ? def->getParamDecl(unsigned(param)) : nullptr;
    const auto is = [&](const Expr* e) {
      e = bare(e);
      if (!what) return isa_and_nonnull<CXXThisExpr>(e);
      const auto* ref = dyn_cast_or_null<DeclRefExpr>(e);
      return ref && ref->getDecl() == what;
    };
    const Stmt* first = body->body_front();
    if (const auto* d = dyn_cast<DeclStmt>(first)) {
      for (const Decl* decl : d->decls())
        if (const auto* v = dyn_cast<VarDecl>(decl); v && v->getInit() && isHold(v->getType()) && holdOf(v->getInit(), is))
          return true;
      return false;
    }
    const Expr* e = nullptr;
    if (const auto* r = dyn_cast<ReturnStmt>(first)) e = r->getRetValue();
    else e = dyn_cast<Expr>(first);
    if (const auto* cleanups = dyn_cast_or_null<ExprWithCleanups>(e)) e = cleanups->getSubExpr();
    const auto* call = dyn_cast_or_null<CallExpr>(e ? bare(e) : nullptr);
    const FunctionDecl* callee = call ? call->getDirectCallee() : nullptr;
    if (!callee) return false;
    const unsigned offset = isa<CXXOperatorCallExpr>(call) && isa<CXXMethodDecl>(callee) ? 1 : 0;
    for (unsigned a = offset; a < call->getNumArgs() && a - offset < callee->getNumParams(); ++a)
      if (is(call->getArg(a)) && holdsAtEntry(callee, int(a - offset), depth + 1)) return true;
    return false;
  }
  // Whether `e` makes a hold of what `is` names, on every road: a call, with it as its one
  // argument, of a maker of the hold's own class or of a function whose every return is such a
  // call of its parameter (the door's `hold(self)`). A hold made on one branch (`ready ? of(this)
  // : CallerHold()`) or of another object (`of(member_.get())`) holds nothing of the object.
  static bool holdOf(const Expr* e, const std::function<bool(const Expr*)>& is, int depth = 0) {
    if (const auto* cleanups = dyn_cast_or_null<ExprWithCleanups>(e)) e = cleanups->getSubExpr();
    const auto* call = dyn_cast_or_null<CallExpr>(e ? bare(e) : nullptr);
    const FunctionDecl* callee = call ? call->getDirectCallee() : nullptr;
    if (!callee || depth > 4 || !isHold(callee->getReturnType()) || isa<CXXMemberCallExpr>(call) ||
        call->getNumArgs() != 1 || !is(call->getArg(0)))
      return false;
    if (const auto* m = dyn_cast<CXXMethodDecl>(callee); m && m->isStatic() && isHoldClass(m->getParent())) return true;
    const FunctionDecl* def = nullptr;
    if (!callee->hasBody(def) || !def || def->getNumParams() != 1) return false;
    const ParmVarDecl* param = def->getParamDecl(0);
    const auto isParam = [&](const Expr* a) {
      const auto* ref = dyn_cast_or_null<DeclRefExpr>(bare(a));
      return ref && ref->getDecl() == param;
    };
    bool any = false, all = true;
    std::function<void(const Stmt*)> returns = [&](const Stmt* s) {
      if (!s || !all || isa<LambdaExpr>(s)) return;
      if (const auto* r = dyn_cast<ReturnStmt>(s)) {
        any = true;
        all = holdOf(r->getRetValue(), isParam, depth + 1);
        return;
      }
      for (const Stmt* child : s->children()) returns(child);
    };
    returns(def->getBody());
    return any && all;
  }
  static bool isHoldClass(const CXXRecordDecl* r) { return r && qualified(r) == "foundation::CallerHold"; }
  static bool isHold(QualType t) {
    const CXXRecordDecl* r = t.getNonReferenceType()->getAsCXXRecordDecl();
    return r && qualified(r) == "foundation::CallerHold";
  }
  template <class Is>
  static bool names(const Stmt* s, const Is& is) {
    if (!s) return false;
    if (const auto* e = dyn_cast<Expr>(s); e && is(e)) return true;
    for (const Stmt* child : s->children())
      if (names(child, is)) return true;
    return false;
  }

  // The name of a function's code in its object (mangled), for the let-go list's check that no
  // compile's facts fall short of what its object defines.
  std::string symbol(const FunctionDecl* f) {
    if (!mangler_) mangler_.reset(c_.ci_.getASTContext().createMangleContext());
    std::string out;
    llvm::raw_string_ostream os(out);
    if (const auto* c = dyn_cast<CXXConstructorDecl>(f)) mangler_->mangleName(GlobalDecl(c, Ctor_Complete), os);
    else if (const auto* d = dyn_cast<CXXDestructorDecl>(f)) mangler_->mangleName(GlobalDecl(d, Dtor_Complete), os);
    else if (mangler_->shouldMangleDeclName(f)) mangler_->mangleName(GlobalDecl(f), os);
    else os << f->getNameAsString();
    os.flush();
    return out.empty() ? "-" : out;
  }

  // The calls of a body after which, once they returned, the body touches its object (`this`)
  // on some path before a branch on a life's watch (a `foundation::CallerLife::Watch`); every
  // call of it when its flow cannot be made. A function named as a value counts as a call
  // where it is handed on (the call or construction it is an argument of, whose other
  // arguments come after it; else where it is named): what it is handed to may run it in any
  // call after that.
  // `watched` gets the calls after which every road branches on a watch before the body returns
  // (none when its flow cannot be made); `pastWatch`, when given, the calls after which the body
  // touches its object only past such a branch.
  std::set<const Stmt*> touchedAfter(const Decl* d, const Stmt* body, std::set<const Stmt*>& watched,
                                     std::set<const Stmt*>* pastWatch = nullptr) {
    std::set<const Stmt*> out;
    CFG::BuildOptions options;
    options.setAllAlwaysAdd();
    std::unique_ptr<CFG> cfg = CFG::buildCFG(d, const_cast<Stmt*>(body), &c_.ci_.getASTContext(), options);
    const auto watch = [](const Stmt* s) {
      const auto* e = dyn_cast_or_null<Expr>(s);
      const CXXRecordDecl* r = e ? e->getType().getNonReferenceType()->getAsCXXRecordDecl() : nullptr;
      return r && qualified(r) == "foundation::CallerLife::Watch";
    };
    const auto callsOut = [](const Stmt* s) {
      if (isa<CallExpr>(s)) return true;
      const auto* ref = dyn_cast<DeclRefExpr>(s);
      return ref && isa<FunctionDecl>(ref->getDecl());
    };
    if (!cfg) {
      std::function<void(const Stmt*)> all = [&](const Stmt* s) {
        if (!s || isa<LambdaExpr>(s)) return;
        if (callsOut(s)) out.insert(s);
        for (const Stmt* child : s->children()) all(child);
      };
      all(body);
      if (pastWatch) *pastWatch = out;
      return out;
    }
    const auto touches = [&](const CFGBlock* from, unsigned at, bool watches = true) {
      std::set<const CFGBlock*> seen;
      std::vector<std::pair<const CFGBlock*, unsigned>> todo{{from, at}};
      while (!todo.empty()) {
        const auto [b, i] = todo.back();
        todo.pop_back();
        bool asked = false;
        for (unsigned k = i; k < b->size() && !asked; ++k) {
          const auto e = (*b)[k].getAs<CFGStmt>();
          if (!e) continue;
          if (isa<CXXThisExpr>(e->getStmt())) return true;
          asked = watches && watch(e->getStmt());
        }
        if (asked || (watches && names(b->getTerminatorCondition(), watch))) continue;
        for (const CFGBlock::AdjacentBlock& next : b->succs())
          if (const CFGBlock* n = next.getReachableBlock(); n && seen.insert(n).second) todo.emplace_back(n, 0);
      }
      return false;
    };
    std::map<const Stmt*, std::pair<const CFGBlock*, unsigned>> at;
    for (const CFGBlock* b : *cfg)
      for (unsigned k = 0; k < b->size(); ++k)
        if (const auto e = (*b)[k].getAs<CFGStmt>()) at.try_emplace(e->getStmt(), b, k);
    ParentMap parents(const_cast<Stmt*>(body));
    const auto handedIn = [&](const Stmt* s) {
      for (const Stmt* p = parents.getParent(s); p && !isa<LambdaExpr>(p); p = parents.getParent(p))
        if (isa<CallExpr>(p) || isa<CXXConstructExpr>(p)) return at.count(p) ? p : s;
      return s;
    };
    // Whether every road on from the end of `from` branches on a watch before the exit.
    const auto asks = [&](const CFGBlock* from) {
      std::set<const CFGBlock*> seen{from};
      std::vector<const CFGBlock*> todo{from};
      while (!todo.empty()) {
        const CFGBlock* b = todo.back();
        todo.pop_back();
        if (names(b->getTerminatorCondition(), watch)) continue;
        bool next = false;
        for (const CFGBlock::AdjacentBlock& succ : b->succs())
          if (const CFGBlock* n = succ.getReachableBlock()) {
            next = true;
            if (seen.insert(n).second) todo.push_back(n);
          }
        if (!next) return false;
      }
      return true;
    };
    for (const auto& [stmt, place] : at) {
      if (!callsOut(stmt)) continue;
      const auto& [b, k] = isa<CallExpr>(stmt) ? place : at.at(handedIn(stmt));
      if (touches(b, k + 1)) out.insert(stmt);
      else {
        if (pastWatch && touches(b, k + 1, false)) pastWatch->insert(stmt);
        if (isa<CallExpr>(stmt) && asks(b)) watched.insert(stmt);
      }
    }
    return out;
  }

  // A function defined in a file of the build's own making (a meta-object compiler's): no place
  // of the sources', but code of the sources' classes in the object all the same.
  void unseen(const Decl* d) {
    const auto* f = dyn_cast<FunctionDecl>(d);
    if (f && f->doesThisDeclarationHaveABody() && !f->isDependentContext() && !c_.files_.of(f->getLocation()).system)
      line({"M", symbol(f), where(f->getLocation())});
  }

  // A class declared in a function's body (its functions, and those of a class inside it).
  void local(const CXXRecordDecl* r) {
    if (!r->isThisDeclarationADefinition() || r->isDependentContext()) return;
    record(r);
    std::vector<Context*> outer;
    std::vector<const Stmt*> above;
    outer.swap(contexts_);
    above.swap(up_);
    for (const Decl* d : r->decls()) {
      if (const auto* f = dyn_cast<FunctionDecl>(d)) define(f);
      if (const auto* t = dyn_cast<FunctionTemplateDecl>(d))
        for (const FunctionDecl* s : t->specializations()) define(s);
      if (const auto* inner = dyn_cast<CXXRecordDecl>(d)) local(inner);
    }
    contexts_.swap(outer);
    up_.swap(above);
  }

  void record(const CXXRecordDecl* r) {
    // The code the compiler writes for the class (a copy, a destructor not written out).
    if (r->isThisDeclarationADefinition() && !r->isDependentContext())
      for (const CXXMethodDecl* m : r->methods())
        if (m->isImplicit() && m->doesThisDeclarationHaveABody() && !m->isDependentContext())
          line({"M", symbol(m), where(r->getLocation())});
    if (!r->isThisDeclarationADefinition() || r->isLambda() || r->isDependentContext()) return;
    for (const CXXBaseSpecifier& b : r->bases())
      if (const CXXRecordDecl* base = b.getType()->getAsCXXRecordDecl())
        line({"B", className(r), className(base)});
    const FileKind k = c_.files_.of(r->getLocation());
    if (k.installed && c_.publicScope(r))
      for (const CXXMethodDecl* m : r->methods())
        if (!m->isImplicit() && !m->isDependentContext()) function(m);
  }

  // A function defined here: its fact, and the walk of its body (its lambdas' own too).
  void define(const FunctionDecl* f) {
    if (f->isDependentContext() || !f->doesThisDeclarationHaveABody()) return;
    if (const auto* m = dyn_cast<CXXMethodDecl>(f); m && m->getParent()->isLambda()) return;  // with its lambda
    function(f);
    Context ctx{id(f), {}};
    ctx.after = touchedAfter(f, f->getBody(), ctx.watched, &ctx.pastWatch);
    for (unsigned i = 0; i < f->getNumParams(); ++i)
      if (followed(f->getParamDecl(i)->getType())) {
        ctx.values[f->getParamDecl(i)] = {"P:" + ctx.id + "#" + std::to_string(i), ctx.id};
        line({"V", "P:" + ctx.id + "#" + std::to_string(i), ctx.id});
      }
    contexts_.push_back(&ctx);
    if (const auto* ctor = dyn_cast<CXXConstructorDecl>(f))
      for (const CXXCtorInitializer* init : ctor->inits())
        if (init->getInit()) walk(init->getInit());
    walk(f->getBody());
    contexts_.pop_back();
  }

  // A lambda made in the function walked: its fact, where it goes, and its body as a function of
  // its own (each instance of a generic one).
  void lambda(const LambdaExpr* e) {
    const CXXRecordDecl* cls = e->getLambdaClass();
    const std::string lid = lambdaId(cls);
    Context& outer = *contexts_.back();
    bool self = false;
    for (const LambdaCapture& c : e->captures()) self = self || c.capturesThis();
    std::string symbols;
    for (const CXXMethodDecl* m : cls->methods())
      if (!m->isDependentContext())
        symbols += (symbols.empty() ? "" : ",") + symbol(m);
    if (const CXXMethodDecl* op = cls->getLambdaCallOperator(); op && op->getDescribedFunctionTemplate())
      for (const FunctionDecl* s : op->getDescribedFunctionTemplate()->specializations())
        if (s->doesThisDeclarationHaveABody()) symbols += (symbols.empty() ? "" : ",") + symbol(s);
    line({"L", lid, outer.id, self ? "1" : "0", where(e->getBeginLoc()), doorOwner(e), symbols.empty() ? "-" : symbols});
    use("L:" + lid, outer.id, e);
    // The captures' initialisers belong to the function the lambda is made in; a callable it
    // captures is used where the lambda's body uses it.
    std::map<const ValueDecl*, std::pair<std::string, std::string>> captured;
    auto capture = e->capture_begin();
    for (const Expr* init : e->capture_inits()) {
      const LambdaCapture& c = *capture++;
      if (!init) continue;
      const ValueDecl* from = valueOf(init);
      if (from && c.capturesVariable()) {
        captured[c.getCapturedVar()] = outer.values[from];
        continue;
      }
      walk(init);
    }
    Context inner{lid, outer.values};
    for (const auto& [decl, value] : captured) inner.values[decl] = value;
    const auto body = [&](const CXXMethodDecl* op) {
      if (!op || !op->hasBody() || op->isDependentContext()) return;
      Context ctx = inner;
      ctx.after = touchedAfter(op, op->getBody(), ctx.watched, &ctx.pastWatch);
      for (unsigned i = 0; i < op->getNumParams(); ++i)
        if (followed(op->getParamDecl(i)->getType())) {
          ctx.values[op->getParamDecl(i)] = {"P:" + lid + "#" + std::to_string(i), lid};
          line({"V", "P:" + lid + "#" + std::to_string(i), lid});
        }
      contexts_.push_back(&ctx);
      walk(op->getBody());
      contexts_.pop_back();
    };
    const CXXMethodDecl* op = cls->getLambdaCallOperator();
    if (const FunctionTemplateDecl* t = op ? op->getDescribedFunctionTemplate() : nullptr) {
      for (const FunctionDecl* s : t->specializations()) body(dyn_cast<CXXMethodDecl>(s));
    } else {
      body(op);
    }
  }

  // A variable's or a member's initialiser written where it is declared (a global made by a
  // lambda, a member's default holding callbacks): code of the sources outside any function's
  // body, walked as a maker of its own named after what it initialises (`<class>::<member>`, or
  // the variable's name, after its file's when only that file sees it).
  void initialiser(const DeclaratorDecl* v, const Expr* init) {
    if (!init || v->getDeclContext()->isDependentContext()) return;
    std::string name;
    llvm::raw_string_ostream os(name);
    if (!v->isExternallyVisible()) os << c_.files_.relativeName(v->getLocation()) << "::";
    if (const auto* field = dyn_cast<FieldDecl>(v)) os << className(cast<CXXRecordDecl>(field->getParent())) << "::" << field->getName();
    else os << qualified(v);
    Context ctx{os.str(), {}};
    contexts_.push_back(&ctx);
    walk(init);
    contexts_.pop_back();
  }

  // For a lambda handed to the door's holder that is a member of another object (a registry
  // telling an accessory's delegate): that object's class; else "-".
  std::string doorOwner(const LambdaExpr* e) {
    const Stmt* child = e;
    for (size_t i = up_.size(); i-- > 0;) {
      const Stmt* s = up_[i];
      if (isa<ImplicitCastExpr>(s) || isa<MaterializeTemporaryExpr>(s) || isa<CXXBindTemporaryExpr>(s) ||
          isa<ParenExpr>(s) || isa<CXXConstructExpr>(s)) {
        child = s;
        continue;
      }
      const auto* call = dyn_cast<CXXMemberCallExpr>(s);
      if (!call || !call->getMethodDecl() || !door(call->getMethodDecl())) return "-";
      const auto* field = dyn_cast<MemberExpr>(call->getImplicitObjectArgument()->IgnoreParenImpCasts());
      if (!field || !isa<FieldDecl>(field->getMemberDecl())) return "-";
      const Expr* base = field->getBase()->IgnoreParenImpCasts();
      if (isa<CXXThisExpr>(base)) return "-";
      const CXXRecordDecl* r = recordOf(base->getType());
      return r ? className(r) : "-";
    }
    (void)child;
    return "-";
  }

  // The callable a capture's or an argument's expression names, stripped of casts, moves and
  // copies.
  const ValueDecl* valueOf(const Expr* e) {
    const auto* ref = dyn_cast_or_null<DeclRefExpr>(bare(e));
    if (!ref) return nullptr;
    Context& ctx = *contexts_.back();
    return ctx.values.count(ref->getDecl()) ? ref->getDecl() : nullptr;
  }

  void walk(const Stmt* s) {
    if (!s) return;
    if (const auto* e = dyn_cast<LambdaExpr>(s)) {
      lambda(e);
      return;
    }
    Context& ctx = *contexts_.back();
    if (const auto* ref = dyn_cast<DeclRefExpr>(s)) {
      if (auto it = ctx.values.find(ref->getDecl()); it != ctx.values.end()) {
        use(it->second.first, it->second.second, ref);
      } else if (const auto* f = dyn_cast<FunctionDecl>(ref->getDecl()); f && seen(f->getLocation())) {
        // A function named as a value (handed to a thread, kept as a callback).
        if (!isCallee(ref)) {
          const std::string value = "G:" + id(f) + "@" + ctx.id;
          line({"R", ctx.id, value, id(f), where(ref->getBeginLoc()), afterFact(ctx, ref)});
          use(value, ctx.id, ref);
        }
      }
    }
    if (const auto* d = dyn_cast<DeclStmt>(s))
      for (const Decl* decl : d->decls()) {
        if (const auto* v = dyn_cast<VarDecl>(decl); v && v->getInit()) alias(v);
        // A class of the function's own: its functions are code of the sources like any other.
        if (const auto* r = dyn_cast<CXXRecordDecl>(decl)) local(r);
      }
    if (const auto* call = dyn_cast<CallExpr>(s)) callFact(call);
    if (const auto* ctor = dyn_cast<CXXConstructExpr>(s)) constructFact(ctor);
    up_.push_back(s);
    for (const Stmt* child : s->children()) walk(child);
    up_.pop_back();
  }

  bool isCallee(const DeclRefExpr* ref) {
    for (size_t i = up_.size(); i-- > 0;) {
      const Stmt* s = up_[i];
      if (isa<ImplicitCastExpr>(s) || isa<ParenExpr>(s)) continue;
      if (const auto* call = dyn_cast<CallExpr>(s)) return bare(call->getCallee()) == ref;
      return false;
    }
    return false;
  }

  // A local made of a callable (a lambda, a parameter, another such local; also wrapped in a
  // door type's holder) holds it: its uses are the callable's.
  void alias(const VarDecl* v) {
    Context& ctx = *contexts_.back();
    const Expr* init = bare(v->getInit());
    if (const auto* c = dyn_cast<CXXConstructExpr>(init); c && c->getNumArgs() == 1) init = bare(c->getArg(0));
    if (const auto* l = dyn_cast<ExprWithCleanups>(init)) init = bare(l->getSubExpr());
    if (const auto* e = dyn_cast<LambdaExpr>(init)) {
      ctx.values[v] = {"L:" + lambdaId(e->getLambdaClass()), ctx.id};
      aliased_.insert(e);
    } else if (const auto* ref = dyn_cast<DeclRefExpr>(init); ref && ctx.values.count(ref->getDecl())) {
      ctx.values[v] = ctx.values[ref->getDecl()];
      aliased_.insert(ref);
    }
  }

  // What becomes of a callable at `at` (a reference to it, or the lambda itself), judged by
  // what holds the expression.
  void use(const std::string& value, const std::string& home, const Expr* at) {
    if (aliased_.count(at)) return;  // its local's uses are its own
    const std::string ctx = contexts_.back()->id;
    const auto fact = [&](const std::string& what, const std::string& target = "", const std::string& at = "") {
      if (target.empty()) line({"U", value, home, ctx, what});
      else line({"U", value, home, ctx, what, target, at});
    };
    const Stmt* child = at;
    for (size_t i = up_.size(); i-- > 0;) {
      const Stmt* s = up_[i];
      if (isa<ImplicitCastExpr>(s) || isa<ParenExpr>(s) || isa<MaterializeTemporaryExpr>(s) ||
          isa<CXXBindTemporaryExpr>(s) || isa<CXXFunctionalCastExpr>(s) || isa<ExprWithCleanups>(s) ||
          isa<CStyleCastExpr>(s)) {
        child = s;
        continue;
      }
      if (const auto* u = dyn_cast<UnaryOperator>(s)) {
        if (u->getOpcode() == UO_AddrOf || u->getOpcode() == UO_Deref) {
          child = s;
          continue;
        }
        return;  // a test
      }
      if (const auto* member = dyn_cast<MemberExpr>(s)) {
        // A member of the callable: its call, its test, or (a lambda without captures) its
        // function pointer.
        const auto* call = i > 0 ? dyn_cast<CXXMemberCallExpr>(up_[i - 1]) : nullptr;
        const CXXMethodDecl* m = call ? call->getMethodDecl() : nullptr;
        if (!m || member->getBase()->IgnoreParenImpCasts() != cast<Expr>(child)->IgnoreParenImpCasts()) return;
        if (m->getOverloadedOperator() == OO_Call) return fact("call");
        if (door(m) && m->getDeclName().isIdentifier() && (m->getName() == "call" || m->getName() == "ask")) return fact("call");
        if (const auto* conv = dyn_cast<CXXConversionDecl>(m); conv && !conv->getConversionType()->isBooleanType()) {
          child = call;
          --i;
          continue;
        }
        return;
      }
      if (const auto* c = dyn_cast<CXXConstructExpr>(s)) {
        const CXXConstructorDecl* ctor = c->getConstructor();
        const std::string cls = qualified(ctor->getParent());
        if (cls == "std::thread" || cls == "std::jthread") return fact("thread");
        // A copy, a move, a conversion of the standard library's, or the door's holder made of
        // the callable (a block of it): the callable goes where that goes.
        if ((ctor->isCopyOrMoveConstructor() || ctor->isConvertingConstructor(false)) && c->getNumArgs() == 1 &&
            (!seen(ctor->getLocation()) || (door(ctor) && callableValue(QualType(ctor->getParent()->getTypeForDecl(), 0))))) {
          child = s;
          continue;
        }
        for (unsigned a = 0; a < c->getNumArgs(); ++a)
          if (c->getArg(a) == child) {
            if (seen(ctor->getLocation()))
              return fact("pass", "P:" + id(ctor) + "#" + std::to_string(a), where(c->getBeginLoc()));
            return fact("keep");
          }
        return fact("keep");
      }
      if (const auto* call = dyn_cast<CallExpr>(s)) {
        const FunctionDecl* callee = call->getDirectCallee();
        if (call->getCallee() == child || bare(call->getCallee()) == bare(cast<Expr>(child))) return fact("call");
        if (const auto* op = dyn_cast<CXXOperatorCallExpr>(call); op && op->getOperator() == OO_Call && op->getArg(0) == child)
          return fact("call");
        if (callee && (qualified(callee) == "std::move" || qualified(callee) == "std::forward")) {
          child = s;
          continue;
        }
        if (callee && qualified(callee) == "std::async") return fact("thread");
        const unsigned offset = isa<CXXOperatorCallExpr>(call) && isa_and_nonnull<CXXMethodDecl>(callee) ? 1 : 0;
        for (unsigned a = 0; a < call->getNumArgs(); ++a) {
          if (call->getArg(a) != child) continue;
          if (a < offset) return;  // the object of an operator: its assignment, its comparison
          if (callee && seen(callee->getLocation()))
            return fact("pass", "P:" + id(callee) + "#" + std::to_string(a - offset), where(call->getExprLoc()));
          // The standard library's algorithms call what they are given within the call; its
          // classes (a list, a function value being assigned) keep it, and so does a maker whose
          // answer holds it (`std::make_shared<Block>(block)`).
          if (callee && c_.files_.of(callee->getLocation()).system && !isa<CXXMethodDecl>(callee) &&
              !holdsType(callee->getReturnType(), call->getArg(a)->getType()))
            return fact("call");
          return fact("keep");
        }
        return fact("keep");
      }
      if (isa<IfStmt>(s) || isa<WhileStmt>(s) || isa<ConditionalOperator>(s)) return;
      if (const auto* b = dyn_cast<BinaryOperator>(s); b && b->getOpcode() != BO_Assign && b->getOpcode() != BO_Comma)
        return;
      return fact("keep");
    }
    fact("keep");
  }

  // A call's `after` fact: a when the function touches its object after it unwatched; else w
  // when only past a watch, then s when every road on from it branches on a watch; else -.
  static std::string afterFact(const Context& ctx, const Stmt* call) {
    if (ctx.after.count(call)) return "a";
    std::string out = std::string(ctx.pastWatch.count(call) ? "w" : "") + (ctx.watched.count(call) ? "s" : "");
    return out.empty() ? "-" : out;
  }

  void callFact(const CallExpr* call) {
    const FunctionDecl* callee = call->getDirectCallee();
    if (!callee || !seen(callee->getLocation())) {
      if (const FunctionDecl* p = callee ? callee->getTemplateInstantiationPattern() : nullptr; !p || !seen(p->getLocation()))
        return;
    }
    const auto* m = dyn_cast<CXXMethodDecl>(callee);
    std::string how = "f", object = "-";
    const Expr* self = nullptr;
    if (const auto* mc = dyn_cast<CXXMemberCallExpr>(call)) self = mc->getImplicitObjectArgument();
    else if (isa<CXXOperatorCallExpr>(call) && m && !m->isStatic() && call->getNumArgs() > 0) self = call->getArg(0);
    if (m && !m->isStatic() && self) {
      if (isa<CXXThisExpr>(self->IgnoreParenImpCasts())) {
        how = "t";
      } else if (const CXXRecordDecl* r = recordOf(self->IgnoreParenImpCasts()->getType())) {
        // The object's own class, before its conversion to the class of the function.
        how = "o";
        object = className(r);
      }
      const auto* member = dyn_cast<MemberExpr>(call->getCallee()->IgnoreParens());
      if (m->isVirtual() && !(member && member->hasQualifier())) how += "v";
      // A function of the caller's interface, on an object that may be the caller's.
      if (m->isVirtual() && how[0] == 'o' && c_.interfaces_.count(m->getParent()->getCanonicalDecl())) how += "i";
      // ... or of an interface lent for a call: the caller's only where the caller lent it.
      if (m->isVirtual() && how[0] == 'o' && c_.lent_.count(m->getParent()->getCanonicalDecl())) how += "l";
      // The door's run of a block it holds (a completion, a handler).
      if (door(callee))
        if (const CXXRecordDecl* held = recordOf(self->IgnoreParenImpCasts()->getType());
            held && callableValue(QualType(held->getTypeForDecl(), 0)))
          how += "k";
    }
    // A holder of the door's that is a member: the object it is a member of (this one: t).
    std::string owner = "-";
    if (self)
      if (const auto* field = dyn_cast<MemberExpr>(self->IgnoreParenImpCasts());
          field && isa<FieldDecl>(field->getMemberDecl())) {
        const Expr* base = field->getBase()->IgnoreParenImpCasts();
        if (isa<CXXThisExpr>(base)) owner = "t";
        else if (const CXXRecordDecl* r = recordOf(base->getType())) owner = className(r);
      }
    // The callable the object is, when it is one this function took or made.
    std::string value = "-";
    if (self)
      if (const auto* ref = dyn_cast_or_null<DeclRefExpr>(bare(self)))
        if (auto it = contexts_.back()->values.find(ref->getDecl()); it != contexts_.back()->values.end())
          value = it->second.first;
    line({"C", contexts_.back()->id, id(callee), how, object, where(call->getExprLoc()), owner, value,
          afterFact(*contexts_.back(), call)});
  }

  void constructFact(const CXXConstructExpr* c) {
    const CXXConstructorDecl* ctor = c->getConstructor();
    if (!seen(ctor->getLocation()) || ctor->isCopyOrMoveConstructor()) return;
    line({"C", contexts_.back()->id, id(ctor), "n", className(ctor->getParent()), where(c->getBeginLoc()), "-", "-", "-"});
  }

  Checks& c_;
  PrintingPolicy policy_;
  std::set<std::string> lines_;
  std::vector<Context*> contexts_;
  std::vector<const Stmt*> up_;
  llvm::SmallPtrSet<const Expr*, 16> aliased_;
  std::unique_ptr<MangleContext> mangler_;
};

void LetGoFacts::run(const std::string& to) {
  struct Collect : RecursiveASTVisitor<Collect> {
    LetGoFacts& f;
    explicit Collect(LetGoFacts& facts) : f(facts) {}
    bool shouldVisitTemplateInstantiations() const { return true; }
    bool shouldVisitImplicitCode() const { return false; }
    bool TraverseDecl(Decl* d) {
      if (!d) return true;
      if (!isa<TranslationUnitDecl>(d) && !isa<LinkageSpecDecl>(d) && !isa<NamespaceDecl>(d) && !f.seen(d->getLocation())) {
        f.unseen(d);
        return true;
      }
      return RecursiveASTVisitor::TraverseDecl(d);
    }
    bool TraverseStmt(Stmt*) { return true; }  // bodies are walked by `define`
    bool VisitCXXRecordDecl(CXXRecordDecl* r) {
      f.record(r);
      return true;
    }
    bool VisitFunctionDecl(FunctionDecl* d) {
      f.define(d);
      return true;
    }
    bool VisitVarDecl(VarDecl* v) {
      if (!isa<ParmVarDecl>(v) && !v->isLocalVarDeclOrParm() && !v->getDescribedVarTemplate()) f.initialiser(v, v->getInit());
      return true;
    }
    bool VisitFieldDecl(FieldDecl* d) {
      if (d->hasInClassInitializer()) f.initialiser(d, d->getInClassInitializer());
      return true;
    }
  } collect(*this);
  for (Decl* d : c_.decls_) collect.TraverseDecl(d);
  witness();

  writeLines(c_, lines_, to, "the let-go facts");
}

void LetGoFacts::witness() {
  struct Witness : RecursiveASTVisitor<Witness> {
    LetGoFacts& f;
    explicit Witness(LetGoFacts& facts) : f(facts) {}
    bool shouldVisitTemplateInstantiations() const { return true; }
    bool shouldVisitImplicitCode() const { return false; }
    bool TraverseDecl(Decl* d) {
      if (d && !isa<TranslationUnitDecl>(d) && f.c_.files_.of(d->getLocation()).system) return true;
      return RecursiveASTVisitor::TraverseDecl(d);
    }
    bool VisitFunctionDecl(FunctionDecl* d) {
      if (const auto* m = dyn_cast<CXXMethodDecl>(d); m && m->getParent()->isLambda()) return true;  // its lambda's
      if (d->isImplicit() || d->isDependentContext() || !d->doesThisDeclarationHaveABody() || !f.seen(d->getLocation()))
        return true;
      f.line({"W", f.id(d), f.where(d->getLocation())});
      return true;
    }
    bool VisitLambdaExpr(LambdaExpr* e) {
      const CXXRecordDecl* cls = e->getLambdaClass();
      if (cls->isDependentContext() || !f.seen(cls->getLocation())) return true;
      f.line({"W", f.lambdaId(cls), f.where(e->getBeginLoc())});
      // A generic lambda's body is code in each of its instances only (the walk above sees its
      // pattern): what they make is walked there.
      if (const CXXMethodDecl* op = cls->getLambdaCallOperator())
        if (const FunctionTemplateDecl* t = op->getDescribedFunctionTemplate())
          for (FunctionDecl* s : t->specializations())
            if (s->doesThisDeclarationHaveABody()) TraverseStmt(s->getBody());
      return true;
    }
  } walk(*this);
  walk.TraverseDecl(c_.ci_.getASTContext().getTranslationUnitDecl());
}

void writeLetGoFacts(Checks& c, const std::string& to) { LetGoFacts(c).run(to); }

// ---- The lists of places a compile writes beside its object (pads, questions)

// Where a place is, as the lists name it: its file (from the root) and line.
std::string placeAt(Checks& c, SourceLocation loc) {
  SourceManager& sm = c.ci_.getSourceManager();
  loc = sm.getExpansionLoc(loc);
  return c.files_.relativeName(loc) + ":" + std::to_string(sm.getSpellingLineNumber(loc));
}

// `s` as a part of a test's name: what is not a letter or a digit becomes "_".
std::string rowWord(std::string s) {
  for (char& k : s)
    if (!isalnum(static_cast<unsigned char>(k))) k = '_';
  while (!s.empty() && s.back() == '_') s.pop_back();
  return s;
}

// The row of a place: the class and function it is in (the named one around a lambda).
std::string rowOf(const FunctionDecl* in) {
  if (!in) return "unknown";
  std::string out;
  if (const auto* m = dyn_cast<CXXMethodDecl>(in)) out = rowWord(m->getParent()->getNameAsString()) + "_";
  return out + rowWord(in->getNameAsString());
}

// A walk over the production code of a compile that knows the named function each node is in
// (a lambda's body belongs to the function around it): `named()`, nullptr outside any.
template <class Derived>
class NamedWalk : public RecursiveASTVisitor<Derived> {
 public:
  explicit NamedWalk(Checks& c) : c_(c) {}
  bool shouldVisitTemplateInstantiations() const { return false; }
  bool TraverseDecl(Decl* d) {
    if (!d) return true;
    if (!isa<TranslationUnitDecl>(d) && !isa<LinkageSpecDecl>(d) && !isa<NamespaceDecl>(d) &&
        !c_.files_.of(d->getLocation()).production)
      return true;
    const auto* f = dyn_cast<FunctionDecl>(d);
    const bool lambda = f && isa<CXXMethodDecl>(f) && cast<CXXMethodDecl>(f)->getParent()->isLambda();
    if (f && !lambda) named_.push_back(f);
    const bool ok = RecursiveASTVisitor<Derived>::TraverseDecl(d);
    if (f && !lambda) named_.pop_back();
    return ok;
  }
  void walk() {
    for (Decl* d : c_.decls_) static_cast<Derived*>(this)->TraverseDecl(d);
  }

 protected:
  const FunctionDecl* named() const { return named_.empty() ? nullptr : named_.back(); }
  bool production(SourceLocation loc) { return c_.files_.of(loc).production; }
  Checks& c_;

 private:
  std::vector<const FunctionDecl*> named_;
};

// The places that set the pad a text input shows. What decides the pad is the answer of a
// function marked `UI_DECIDES_PAD` (platform/ui/View.h: the input view, the keyboard type) or of
// its overrides. A place is a call of a member function that assigns the field such a function
// of its class answers (`setKeyboardType`, `setInputView`, or any later one), or an override of
// such a function that answers anything but a field a setter assigns. Each place is written with
// the row that proves it (its class and function, and the field it sets a pad on when that is a
// member of the object) and what it sets: a pad's keys ("NumberPad", "DecimalPad",
// "PhonePad"), another keyboard or view by its name, or "unknown" where the compiler cannot
// tell (a keyboard type or a view chosen at run time): such a place is a pad's until a row
// shows otherwise.
class PadPlaces {
 public:
  explicit PadPlaces(Checks& c) : c_(c) {}

  void run(const std::string& to);

 private:
  // The function marked itself (`UI_DECIDES_PAD`).
  static bool annotated(const CXXMethodDecl* m) {
    for (const auto* a : m->specific_attrs<AnnotateAttr>())
      if (a->getAnnotation() == "ui-decides-pad") return true;
    return false;
  }
  // Marked, or an override of a marked function.
  static bool marked(const CXXMethodDecl* m) {
    if (annotated(m)) return true;
    for (const CXXMethodDecl* o : m->overridden_methods())
      if (marked(o)) return true;
    return false;
  }
  // The field a function answers when its body is `return field_;` (of its own object).
  static const FieldDecl* answeredField(const CXXMethodDecl* m) {
    const auto* body = dyn_cast_or_null<CompoundStmt>(m->getBody());
    if (!body || body->size() != 1) return nullptr;
    const auto* ret = dyn_cast<ReturnStmt>(body->body_front());
    const Expr* e = ret && ret->getRetValue() ? bare(ret->getRetValue()) : nullptr;
    const auto* member = dyn_cast_or_null<MemberExpr>(e);
    if (!member || !isa<CXXThisExpr>(member->getBase()->IgnoreParenImpCasts())) return nullptr;
    return dyn_cast<FieldDecl>(member->getMemberDecl());
  }
  // The fields the marked functions of `r` (and its bases) answer.
  void padFields(const CXXRecordDecl* r, std::set<const FieldDecl*>& out) {
    if (!r || !r->hasDefinition()) return;
    r = r->getDefinition();
    for (const CXXMethodDecl* m : r->methods())
      if (marked(m))
        if (const FieldDecl* f = answeredField(m)) out.insert(f);
    for (const CXXBaseSpecifier& b : r->bases()) padFields(b.getType()->getAsCXXRecordDecl(), out);
  }
  // The fields of its object that a member function assigns.
  static void assigned(const Stmt* s, std::set<const FieldDecl*>& out) {
    if (!s) return;
    const Expr* target = nullptr;
    if (const auto* b = dyn_cast<BinaryOperator>(s); b && b->isAssignmentOp()) target = b->getLHS();
    if (const auto* op = dyn_cast<CXXOperatorCallExpr>(s); op && op->getOperator() == OO_Equal && op->getNumArgs() > 0)
      target = op->getArg(0);
    if (const auto* member = dyn_cast_or_null<MemberExpr>(target ? target->IgnoreParenImpCasts() : nullptr))
      if (isa<CXXThisExpr>(member->getBase()->IgnoreParenImpCasts()))
        if (const auto* f = dyn_cast<FieldDecl>(member->getMemberDecl())) out.insert(f);
    for (const Stmt* child : s->children()) assigned(child, out);
  }
  bool setsPad(const CXXMethodDecl* m) {
    if (!m || m->isStatic() || m->isConst()) return false;
    const FunctionDecl* def = nullptr;
    if (!m->hasBody(def)) return false;
    std::set<const FieldDecl*> fields, set;
    padFields(m->getParent(), fields);
    if (fields.empty()) return false;
    assigned(def->getBody(), set);
    for (const FieldDecl* f : set)
      if (fields.count(f)) return true;
    return false;
  }

  static bool derivesFrom(const CXXRecordDecl* r, llvm::StringRef name) {
    if (!r || !r->hasDefinition()) return false;
    r = r->getDefinition();
    if (qualified(r) == name) return true;
    for (const CXXBaseSpecifier& b : r->bases())
      if (derivesFrom(b.getType()->getAsCXXRecordDecl(), name)) return true;
    return false;
  }
  // What a value given as the pad sets: a keyboard type by its enumerator, a view by its class.
  std::string what(const Expr* value) {
    if (!value) return "unknown";
    const Expr* e = bare(value);
    if (const auto* cond = dyn_cast<ConditionalOperator>(e)) {
      const std::string a = what(cond->getTrueExpr()), b = what(cond->getFalseExpr());
      return a == b ? a : "unknown";
    }
    QualType t = e->getType().getNonReferenceType();
    if (const auto* enumType = t->getAs<EnumType>()) {
      Expr::EvalResult result;
      if (value->EvaluateAsInt(result, c_.ci_.getASTContext()))
        for (const EnumConstantDecl* k : enumType->getDecl()->enumerators())
          if (llvm::APSInt::isSameValue(k->getInitVal(), result.Val.getInt())) return k->getNameAsString();
      return "unknown";
    }
    if (isa<CXXNullPtrLiteralExpr>(e)) return "none";
    const CXXRecordDecl* r = t->getAsCXXRecordDecl();
    if (const auto* instance = dyn_cast_or_null<ClassTemplateSpecializationDecl>(r);
        instance && instance->getTemplateArgs().size() > 0 &&
        instance->getTemplateArgs()[0].getKind() == TemplateArgument::Type)
      r = instance->getTemplateArgs()[0].getAsType()->getAsCXXRecordDecl();  // a smart pointer's view
    else if (t->isPointerType())
      r = t->getPointeeType()->getAsCXXRecordDecl();
    if (!r) return "unknown";
    if (derivesFrom(r, "ui::NumberPad")) return "NumberPad";
    // A view that a number pad may be (its class or a base of it) cannot be told here; where
    // this compile does not see the pad's class, any view that is no kind of view of its own.
    if (const CXXRecordDecl* pad = lookupPad()) {
      if (pad->isDerivedFrom(r)) return "unknown";
    } else if (qualified(r) == "ui::View" || !derivesFrom(r, "ui::View")) {
      return "unknown";
    }
    return r->getNameAsString();
  }
  const CXXRecordDecl* lookupPad() {
    if (padLooked_) return pad_;
    padLooked_ = true;
    ASTContext& ctx = c_.ci_.getASTContext();
    for (const Decl* d : ctx.getTranslationUnitDecl()->decls())
      if (const auto* ns = dyn_cast<NamespaceDecl>(d); ns && ns->getName() == "ui")
        for (const Decl* inner : ns->decls())
          if (const auto* r = dyn_cast<CXXRecordDecl>(inner); r && r->getName() == "NumberPad" && r->hasDefinition())
            pad_ = r->getDefinition();
    return pad_;
  }

  static const FieldDecl* ownField(const Expr* object) {
    const Expr* e = object ? object->IgnoreParenImpCasts() : nullptr;
    if (const auto* op = dyn_cast_or_null<CXXOperatorCallExpr>(e);
        op && (op->getOperator() == OO_Arrow || op->getOperator() == OO_Star) && op->getNumArgs() > 0)
      e = op->getArg(0)->IgnoreParenImpCasts();
    if (const auto* u = dyn_cast_or_null<UnaryOperator>(e); u && u->getOpcode() == UO_Deref)
      e = u->getSubExpr()->IgnoreParenImpCasts();
    const auto* member = dyn_cast_or_null<MemberExpr>(e);
    if (!member || !isa<CXXThisExpr>(member->getBase()->IgnoreParenImpCasts())) return nullptr;
    return dyn_cast<FieldDecl>(member->getMemberDecl());
  }

  void call(const CallExpr* e, const FunctionDecl* in) {
    const auto* mc = dyn_cast<CXXMemberCallExpr>(e);
    const auto* m = mc ? dyn_cast_or_null<CXXMethodDecl>(mc->getDirectCallee()) : nullptr;
    if (!m || !setsPad(m)) return;
    std::string r = rowOf(in);
    if (const FieldDecl* f = ownField(mc->getImplicitObjectArgument())) r += "_" + rowWord(f->getNameAsString());
    line(placeAt(c_, e->getExprLoc()), r, what(e->getNumArgs() > 0 ? e->getArg(0) : nullptr),
         qualified(m));
  }
  void override_(const CXXMethodDecl* m) {
    // The marked function itself answers the default.
    if (!m->isThisDeclarationADefinition() || !marked(m) || annotated(m)) return;
    // A getter of a field its class's setters assign: the setters' calls are the places.
    if (answeredField(m))
      for (const CXXMethodDecl* s : m->getParent()->methods())
        if (s != m && setsPad(s)) return;
    std::string kind = "unknown";
    std::set<std::string> kinds;
    returns(m->getBody(), kinds);
    if (kinds.size() == 1) kind = *kinds.begin();
    line(placeAt(c_, m->getLocation()), rowOf(m), kind, qualified(m));
  }
  void returns(const Stmt* s, std::set<std::string>& out) {
    if (!s) return;
    if (const auto* r = dyn_cast<ReturnStmt>(s)) out.insert(what(r->getRetValue()));
    for (const Stmt* child : s->children())
      if (child && !isa<LambdaExpr>(child)) returns(child, out);
  }
  void line(const std::string& at, const std::string& rowName, const std::string& kind, const std::string& setter) {
    lines_.insert("pad\t" + at + "\t" + rowName + "\t" + kind + "\t" + setter);
  }

  Checks& c_;
  const CXXRecordDecl* pad_ = nullptr;
  bool padLooked_ = false;
  std::set<std::string> lines_;
};

void PadPlaces::run(const std::string& to) {
  struct Walk : NamedWalk<Walk> {
    PadPlaces& p;
    explicit Walk(PadPlaces& places) : NamedWalk(places.c_), p(places) {}
    bool VisitCXXMethodDecl(CXXMethodDecl* m) {
      p.override_(m);
      return true;
    }
    bool VisitCallExpr(CallExpr* e) {
      if (production(e->getBeginLoc())) p.call(e, named());
      return true;
    }
  } walk(*this);
  walk.walk();

  writeLines(c_, lines_, to, "the pads' places");
}

void writePadPlaces(Checks& c, const std::string& to) { PadPlaces(c).run(to); }

// The questions of two answers. An answer type is a class or an enumeration marked as one
// (`[[clang::annotate("question-answer")]]`: the application's `Answer` and `AnswerEffect`, what
// a question's "No" does). A question is a call in the product that is handed an answer made
// right there: an enumerator of an answer enumeration, or the value of a function that answers
// an answer type (a maker such as `Answer::changes(...)`). An answer only handed on (a parameter
// or a variable passed to the next call) is the question of the call that made it, not another.
// Each question is written with the row that proves what its Escape does (its class and
// function; with a number by its order when the function asks more than one) and what its
// answer declares: the enumerator it is or its maker makes, else "unknown".
class QuestionPlaces {
 public:
  explicit QuestionPlaces(Checks& c) : c_(c) {}

  void run(const std::string& to);

 private:
  static bool marked(const Decl* d) {
    if (!d) return false;
    for (const auto* a : d->specific_attrs<AnnotateAttr>())
      if (a->getAnnotation() == "question-answer") return true;
    return false;
  }
  // Whether `t` is an answer type (its definition marked).
  static bool answerType(QualType t) {
    if (t.isNull()) return false;
    t = t.getNonReferenceType().getUnqualifiedType();
    if (const auto* e = t->getAs<EnumType>()) return marked(e->getDecl()->getDefinition());
    if (const CXXRecordDecl* r = t->getAsCXXRecordDecl()) return r->hasDefinition() && marked(r->getDefinition());
    return false;
  }
  // The enumerators of answer enumerations that `s` names.
  static void enumerators(const Stmt* s, std::set<std::string>& out) {
    if (!s) return;
    if (const auto* ref = dyn_cast<DeclRefExpr>(s))
      if (const auto* k = dyn_cast<EnumConstantDecl>(ref->getDecl()))
        if (answerType(k->getType())) out.insert(k->getNameAsString());
    for (const Stmt* child : s->children()) enumerators(child, out);
  }
  // What an argument declares when it makes an answer there; nullopt when it makes none (it is
  // no answer, or one handed on).
  static std::optional<std::string> made(const Expr* arg) {
    if (!arg || !answerType(arg->getType())) return std::nullopt;
    const Expr* e = bare(arg);
    if (const auto* ref = dyn_cast<DeclRefExpr>(e)) {
      if (const auto* k = dyn_cast<EnumConstantDecl>(ref->getDecl())) return k->getNameAsString();
      // A variable of its own made just before (or captured by a lambda from such a one): this
      // call is its question. A parameter is handed on: its question is the caller's.
      if (const auto* v = dyn_cast<VarDecl>(ref->getDecl()); v && !isa<ParmVarDecl>(v) && v->hasLocalStorage())
        return v->getInit() ? made(v->getInit()) : std::optional<std::string>("unknown");
      return isa<ParmVarDecl>(ref->getDecl()) ? std::nullopt : std::optional<std::string>("unknown");
    }
    if (const auto* call = dyn_cast<CallExpr>(e)) {
      const FunctionDecl* maker = call->getDirectCallee();
      const FunctionDecl* def = nullptr;
      if (!maker || !answerType(maker->getReturnType())) return std::nullopt;
      std::set<std::string> declared;
      if (maker->hasBody(def)) enumerators(def->getBody(), declared);
      return declared.size() == 1 ? *declared.begin() : std::string("unknown");
    }
    // Anything else (a field kept from before, an answer chosen at run time): a question whose
    // answer the compiler cannot tell.
    return std::string("unknown");
  }
  // A call (or a construction) handed an answer made there is a question.
  void asked(const Expr* e, llvm::ArrayRef<const Expr*> args, const FunctionDecl* in, const std::string& asker) {
    for (const Expr* arg : args)
      if (auto declared = made(arg)) {
        SourceManager& sm = c_.ci_.getSourceManager();
        const SourceLocation at = sm.getExpansionLoc(e->getExprLoc());
        found_.push_back({rowOf(in), sm.getFileOffset(at), placeAt(c_, at), *declared, asker});
        return;
      }
  }
  void call(const CallExpr* e, const FunctionDecl* in) {
    // A call in a template's pattern is judged in no instance here; a maker of an answer is no
    // question.
    if (e->isTypeDependent() || e->isValueDependent() || answerType(e->getType())) return;
    const FunctionDecl* callee = e->getDirectCallee();
    asked(e, {e->getArgs(), e->getNumArgs()}, in, callee ? qualified(callee) : std::string("unknown"));
  }
  void construct(const CXXConstructExpr* e, const FunctionDecl* in) {
    // An answer's own construction is no question; an object made with an answer is one.
    if (answerType(e->getType())) return;
    asked(e, {e->getArgs(), e->getNumArgs()}, in, qualified(e->getConstructor()));
  }

  struct Found {
    std::string row;
    unsigned offset;  // orders the questions of one function
    std::string at, declared, asker;
  };
  Checks& c_;
  std::vector<Found> found_;
};

void QuestionPlaces::run(const std::string& to) {
  struct Walk : NamedWalk<Walk> {
    QuestionPlaces& p;
    explicit Walk(QuestionPlaces& places) : NamedWalk(places.c_), p(places) {}
    bool VisitCallExpr(CallExpr* e) {
      if (production(e->getBeginLoc())) p.call(e, named());
      return true;
    }
    bool VisitCXXConstructExpr(CXXConstructExpr* e) {
      if (production(e->getBeginLoc())) p.construct(e, named());
      return true;
    }
  } walk(*this);
  walk.walk();

  // The questions of one function are numbered in the order they are written.
  std::map<std::string, std::vector<const Found*>> byRow;
  for (const Found& f : found_) byRow[f.row].push_back(&f);
  std::set<std::string> lines;
  for (auto& [rowName, asked] : byRow) {
    std::stable_sort(asked.begin(), asked.end(), [](const Found* a, const Found* b) { return a->offset < b->offset; });
    for (size_t i = 0; i < asked.size(); ++i) {
      const Found& f = *asked[i];
      const std::string name = asked.size() > 1 ? rowName + "_" + std::to_string(i + 1) : rowName;
      lines.insert("question\t" + f.at + "\t" + name + "\t" + f.declared + "\t" + f.asker);
    }
  }
  writeLines(c_, lines, to, "the questions' places");
}

void writeQuestionPlaces(Checks& c, const std::string& to) { QuestionPlaces(c).run(to); }

class Action : public PluginASTAction {
 public:
  std::unique_ptr<ASTConsumer> CreateASTConsumer(CompilerInstance& ci, llvm::StringRef) override {
    return std::make_unique<Checks>(config_, ci);
  }

  bool ParseArgs(const CompilerInstance& ci, const std::vector<std::string>& args) override {
    auto& d = ci.getDiagnostics();
    for (const std::string& arg : args) {
      const llvm::StringRef a(arg);
      const auto [key, value] = a.split('=');
      if (key == "root") {
        config_.root = realPath(value);
      } else if (key == "installed") {
        std::ifstream in(value.str());
        if (!in) {
          d.Report(d.getCustomDiagID(DiagnosticsEngine::Error, "kestra checks: cannot read the installed headers' list %0"))
              << value;
          return false;
        }
        for (std::string line; std::getline(in, line);) {
          if (line.empty()) continue;
          config_.installed.insert(line);
          config_.installedFolders.insert(llvm::sys::path::parent_path(line).str());
        }
      } else if (key == "door") {
        config_.doors.insert(value.str());
      } else if (key == "road") {
        config_.roads.insert(value.str());
      } else if (key == "door-rule") {
        config_.doorRule = true;
      } else if (key == "derive-to") {
        config_.deriveTo = value.str();
      } else if (key == "derived") {
        std::ifstream in(value.str());
        if (!in) {
          d.Report(d.getCustomDiagID(DiagnosticsEngine::Error,
                                     "kestra checks: cannot read the derived callback types %0"))
              << value;
          return false;
        }
        for (std::string line; std::getline(in, line);) {
          const auto [kind, name] = llvm::StringRef(line).split(' ');
          if (kind == "interface") config_.derivedInterfaces.insert(name.str());
          else if (kind == "lent") config_.derivedLent.insert(name.str());
          else if (kind == "taken") config_.derivedTaken.insert(name.str());
        }
      } else if (key == "list") {
        config_.list = true;
      } else if (key == "derive-holders-to") {
        config_.holdersTo = value.str();
      } else if (key == "places") {
        config_.places = true;
      } else if (key == "places-to") {
        config_.placesTo = value.str();
      } else if (key == "pads") {
        config_.pads = true;
      } else if (key == "pads-to") {
        config_.padsTo = value.str();
      } else if (key == "questions") {
        config_.questions = true;
      } else if (key == "questions-to") {
        config_.questionsTo = value.str();
      } else if (key == "rules") {
        // The hash of this file, there only to make a changed rule a changed command line.
      } else {
        d.Report(d.getCustomDiagID(DiagnosticsEngine::Error, "kestra checks: unknown argument %0")) << arg;
        return false;
      }
    }
    if (config_.root.empty() || config_.installed.empty()) {
      d.Report(d.getCustomDiagID(DiagnosticsEngine::Error, "kestra checks: needs root= and installed="));
      return false;
    }
    return true;
  }

  ActionType getActionType() override { return AddAfterMainAction; }

 private:
  Config config_;
};

}  // namespace

static FrontendPluginRegistry::Add<Action> registered("kestra", "the project's checks by type");
