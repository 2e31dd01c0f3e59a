// Each file compiles alone: a clang plugin loaded into every compile of the build
// (cmake/KestraChecks.cmake), the unity batches' above all, so that the check parses nothing of
// its own. A unity batch compiles many files as one translation unit: a file that uses what only
// an earlier file of its batch brought in (a function whose header it does not include) still
// compiles there, and breaks the day its batch is drawn otherwise, or in a file-by-file build.
// A header can lean the same way on what its includer brought before including it.
//
// The rule ("kestra-alone"). Each file of a batch, each header, and each file compiled on its
// own is judged by what it reaches through its own include directives, however far, a header
// skipped as already included (`#pragma once`, an include guard) counting as reached; before a
// use, only the directives above it count. Every declaration the file's own text uses (a
// function, a variable, a type, a template, a member, an enumerator, a constructor, an
// overloaded operator, a default argument, a namespace or its alias, a using-declaration, a
// range-for's `begin` and `end`) must have a declaration in the file itself, in what it reaches,
// or in the precompiled header, or another declaration of the same name there that names the
// same (a typedef of the same type in a scope lookup reaches alone); where the use needs the type
// complete (an object of it, a base, a field, a by-value parameter or result, `sizeof`, `new`,
// `delete`, a conversion to a base, pointer arithmetic, a range), its definition, and for a class
// made from a template, the definitions of what its instance holds by value (a
// `std::optional<T>`'s `T`). A name found only through a using-directive must find one the file
// reaches; a macro the file expands or tests as defined must be defined there. What an instance
// of a template the file uses (a function called, an object made or destroyed) needs at the
// compile's end, through the instances it uses in turn, the file must see too: a class complete
// (a `std::unique_ptr<T>`'s deleter, a container's operation) and a function its argument's
// namespace holds. A file the others include that is no header (a fuzz target's source,
// included by its generated wrapper) is judged as a part of its includer, at its include
// directive.
//
// The precompiled headers may hold only standard and third-party headers: one that brings a
// file of the source tree fails every compile that reads it, as a file could lean on it unseen.
//
// What it does not see, which only a parse of the file by itself finds (scripts/deep-check's
// file-by-file build compiles every file alone; scripts/check-files-alone parses them, headers
// too): what a class template's instance needs beyond what it holds by value (a `static_assert`
// in its body, its virtual functions), a template's default argument given in another file, and
// a using-directive that another using-directive brings. Nor, as a parse alone does not either, a
// constrained overload whose constraint only another file's declaration satisfies (alone, another
// overload is chosen).
//
// Arguments (-fplugin-arg-alone-<name>=<value>): root (the source tree: files are named from
// it), rules (ignored: the build puts this file's hash there, so that a changed rule is a
// changed command line).

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clang/AST/ASTConsumer.h"
#include "clang/AST/ASTContext.h"
#include "clang/AST/DeclCXX.h"
#include "clang/AST/DeclTemplate.h"
#include "clang/AST/ExprCXX.h"
#include "clang/AST/RecursiveASTVisitor.h"
#include "clang/Basic/SourceManager.h"
#include "clang/Frontend/CompilerInstance.h"
#include "clang/Frontend/FrontendPluginRegistry.h"
#include "clang/Lex/MacroInfo.h"
#include "clang/Lex/PPCallbacks.h"
#include "clang/Lex/Preprocessor.h"
#include "clang/Serialization/ASTReader.h"
#include "clang/Serialization/ModuleManager.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"

using namespace clang;

namespace {

std::string realPath(llvm::StringRef path) {
  llvm::SmallString<256> out;
  if (llvm::sys::fs::real_path(path, out)) return path.str();
  return std::string(out.str());
}

// What the preprocessor shows: each include directive (where it is, what file it names) and
// each macro the files expand or test as defined.
struct Seen {
  struct Directive {
    unsigned offset;
    const FileEntry* target;
  };
  llvm::DenseMap<const FileEntry*, std::vector<Directive>> directives;  // by the including file
  struct MacroUse {
    SourceLocation at;
    std::vector<SourceLocation> defined;  // where it is defined, the same way each (a C header's repeats)
    std::string name;
  };
  std::vector<MacroUse> macros;
};

class Recorder : public PPCallbacks {
 public:
  Recorder(Seen& seen, Preprocessor& pp) : seen_(seen), pp_(pp), sm_(pp.getSourceManager()) {}

  void InclusionDirective(SourceLocation hash, const Token&, StringRef, bool, CharSourceRange, const FileEntry* file,
                          StringRef, StringRef, const Module*, SrcMgr::CharacteristicKind) override {
    if (!file || hash.isInvalid()) return;
    const auto [id, offset] = sm_.getDecomposedExpansionLoc(hash);
    if (const FileEntry* includer = sm_.getFileEntryForID(id))
      seen_.directives[includer].push_back({offset, file});
  }
  void MacroExpands(const Token& name, const MacroDefinition& md, SourceRange, const MacroArgs*) override {
    use(name, md);
  }
  void Defined(const Token& name, const MacroDefinition& md, SourceRange) override { use(name, md); }
  void Ifdef(SourceLocation, const Token& name, const MacroDefinition& md) override { use(name, md); }
  void Ifndef(SourceLocation, const Token& name, const MacroDefinition& md) override { use(name, md); }
  void Elifdef(SourceLocation, const Token& name, const MacroDefinition& md) override { use(name, md); }
  void Elifndef(SourceLocation, const Token& name, const MacroDefinition& md) override { use(name, md); }

 private:
  // A macro tested while undefined is undefined alone too: only a defined one is judged.
  void use(const Token& name, const MacroDefinition& md) {
    const MacroInfo* info = md.getMacroInfo();
    if (!info || info->isBuiltinMacro()) return;
    const SourceLocation at = sm_.getExpansionLoc(name.getLocation());
    if (at.isInvalid() || sm_.isInSystemHeader(at)) return;
    Seen::MacroUse use{at, {info->getDefinitionLoc()}, name.getIdentifierInfo()->getName().str()};
    for (const MacroDirective* d = md.getLocalDirective(); d; d = d->getPrevious()) {
      if (isa<UndefMacroDirective>(d)) break;
      if (const auto* def = dyn_cast<DefMacroDirective>(d); def && def->getInfo() != info &&
                                                            def->getInfo()->isIdenticalTo(*info, pp_, false))
        use.defined.push_back(def->getInfo()->getDefinitionLoc());
    }
    seen_.macros.push_back(std::move(use));
  }

  Seen& seen_;
  Preprocessor& pp_;
  SourceManager& sm_;
};

// A use, placed in the file it is judged for: that file, and where in it (for a part of a file,
// the directive that includes the part).
struct Place {
  const FileEntry* file = nullptr;
  unsigned offset = 0;
  SourceLocation at;
};

class Rule : public ASTConsumer {
 public:
  Rule(CompilerInstance& ci, std::string root) : ci_(ci), sm_(ci.getSourceManager()), root_(std::move(root)) {
    auto& d = ci.getDiagnostics();
    error_ = d.getCustomDiagID(DiagnosticsEngine::Error, "%0 [kestra-alone]");
  }

  // The declarations parsed here, without the instances of templates (handed over as they are
  // made): their code is their template's, judged once in the template's own file.
  bool HandleTopLevelDecl(DeclGroupRef group) override {
    for (Decl* d : group) {
      if (const auto* f = dyn_cast<FunctionDecl>(d); f && isTemplateInstantiation(f->getTemplateSpecializationKind()))
        continue;
      if (const auto* v = dyn_cast<VarDecl>(d); v && isTemplateInstantiation(v->getTemplateSpecializationKind()))
        continue;
      decls_.push_back(d);
    }
    return true;
  }

  void HandleTranslationUnit(ASTContext& context) override;

  // Whether the file of `place` sees a declaration at `loc`: in the precompiled header, built
  // in, in the file itself (or a part of it), or in a file one of its directives above the use
  // reaches.
  bool sees(const Place& place, SourceLocation loc) {
    if (loc.isInvalid()) return true;
    loc = sm_.getExpansionLoc(loc);
    if (loc.isInvalid() || sm_.isLoadedSourceLocation(loc)) return true;
    const FileID id = sm_.getFileID(loc);
    const FileEntry* entry = sm_.getFileEntryForID(id);
    if (!entry) return true;
    if (entry == place.file) return true;
    const Place owner = judged(id, 0);
    if (owner.file == place.file) return true;
    const auto& reach = reachOf(place.file);
    const auto it = reach.find(entry);
    return it != reach.end() && it->second < place.offset;
  }

  // Whether the file of `place` sees some declaration of `d` (of its template, for an instance).
  bool seesAny(const Place& place, const Decl* d) {
    for (const Decl* r : d->redecls())
      if (sees(place, r->getLocation())) return true;
    const Decl* pattern = nullptr;
    if (const auto* f = dyn_cast<FunctionDecl>(d)) {
      if (const FunctionTemplateDecl* t = f->getPrimaryTemplate()) pattern = t;
      else pattern = f->getTemplateInstantiationPattern(false);
    } else if (const auto* r = dyn_cast<CXXRecordDecl>(d)) {
      pattern = r->getTemplateInstantiationPattern();
    } else if (const auto* v = dyn_cast<VarDecl>(d)) {
      pattern = v->getTemplateInstantiationPattern();
    }
    if (pattern && pattern != d)
      for (const Decl* r : pattern->redecls())
        if (sees(place, r->getLocation())) return true;
    return false;
  }

  // The judged file and offset of a location, or a place without a file (a system header, the
  // precompiled header, a buffer of the compiler's own).
  Place placeOf(SourceLocation loc) {
    if (loc.isInvalid()) return {};
    const SourceLocation at = loc;
    loc = sm_.getExpansionLoc(loc);
    if (loc.isInvalid() || sm_.isLoadedSourceLocation(loc)) return {};
    const auto [id, offset] = sm_.getDecomposedLoc(loc);
    Place place = judged(id, offset);
    place.at = at;
    return place;
  }

  // A declaration the file of `place` uses: some declaration of it must be seen there, or
  // another of the same name that names the same (a typedef of the same type, a using-declaration
  // of the same function, which lookup from `from` finds alone; through the qualifier only, for
  // a qualified name).
  void declared(const Place& place, const NamedDecl* d, const DeclContext* from = nullptr, bool qualified = true,
                const llvm::DenseMap<const DeclContext*, std::vector<const UsingDirectiveDecl*>>* block = nullptr) {
    if (!place.file || !d || isa<TemplateTypeParmDecl>(d) || isa<NonTypeTemplateParmDecl>(d)) return;
    if (!checked_.insert({place.file, d->getCanonicalDecl()}).second) return;
    if (seesAny(place, d) || (from && seesAnother(place, d, from, qualified, block))) return;
    report(place,
           "'" + name(d) + "' is declared only in " + fileOf(d->getLocation()) + ", which this file does not include");
  }

  // What a declaration names: the entity itself, a typedef's type, a using-declaration's target,
  // an alias's namespace.
  const void* entity(const NamedDecl* d) {
    if (const auto* s = dyn_cast<UsingShadowDecl>(d)) return entity(s->getTargetDecl());
    if (const auto* t = dyn_cast<TypedefNameDecl>(d)) return t->getUnderlyingType().getCanonicalType().getAsOpaquePtr();
    if (const auto* t = dyn_cast<TagDecl>(d))
      return ci_.getASTContext().getTypeDeclType(t).getCanonicalType().getAsOpaquePtr();
    if (const auto* a = dyn_cast<NamespaceAliasDecl>(d)) return a->getNamespace()->getOriginalNamespace();
    if (const auto* n = dyn_cast<NamespaceDecl>(d)) return n->getOriginalNamespace();
    return d->getCanonicalDecl();
  }

  // Whether the file sees another declaration of the name that names what `d` names, in the
  // scopes lookup searches from `from`: each scope with its anonymous namespace and the
  // namespaces its using-directives that the file sees nominate (through the qualifier's scope
  // only, for a qualified name).
  bool seesAnother(const Place& place, const NamedDecl* d, const DeclContext* from, bool qualified,
                   const llvm::DenseMap<const DeclContext*, std::vector<const UsingDirectiveDecl*>>* block = nullptr) {
    const DeclarationName wanted = d->getDeclName();
    if (wanted.isEmpty() || !wanted.isIdentifier()) return false;
    const void* key = entity(d);
    for (const DeclContext* c = qualified ? d->getDeclContext() : from; c; c = c->getParent()) {
      std::vector<const DeclContext*> scopes;
      if (c->isFunctionOrMethod()) {
        if (block)
          if (const auto it = block->find(c); it != block->end())
            for (const UsingDirectiveDecl* u : it->second) scopes.push_back(u->getNominatedNamespace());
      } else if (!c->isTransparentContext()) {
        scopes.push_back(c);
        if (const auto* ns = dyn_cast<NamespaceDecl>(c); ns && ns->getAnonymousNamespace())
          scopes.push_back(ns->getAnonymousNamespace());
        if (const auto* tu = dyn_cast<TranslationUnitDecl>(c); tu && tu->getAnonymousNamespace())
          scopes.push_back(tu->getAnonymousNamespace());
        if (!c->isRecord())
          for (const UsingDirectiveDecl* u : c->using_directives())
            if (u->getNominatedNamespace() && sees(place, u->getLocation()))
              scopes.push_back(u->getNominatedNamespace());
      }
      for (const DeclContext* scope : scopes)
        for (const NamedDecl* r : scope->lookup(wanted))
          if (r != d && entity(r) == key && seesAny(place, r)) return true;
      if (qualified) break;
    }
    return false;
  }

  // A type the use needs complete: its definition must be seen, and for a class made from a
  // template, the definitions of what the instance holds by value.
  void complete(const Place& place, QualType t, unsigned depth = 0) {
    if (!place.file || t.isNull()) return;
    while (const ArrayType* a = ci_.getASTContext().getAsArrayType(t)) t = a->getElementType();
    if (t->isDependentType()) return;
    const auto* record = t->getAs<RecordType>();
    if (!record) return;
    const RecordDecl* def = record->getDecl()->getDefinition();
    if (!def || !completed_.insert({place.file, def}).second) return;
    const auto* cxx = dyn_cast<CXXRecordDecl>(def);
    if (cxx && cxx->isLambda()) return;  // named only where its lambda is
    const CXXRecordDecl* pattern = cxx ? cxx->getTemplateInstantiationPattern() : nullptr;
    const Decl* shown = pattern ? static_cast<const Decl*>(pattern) : def;
    if (!sees(place, shown->getLocation())) {
      report(place, "'" + name(def) + "' is defined only in " + fileOf(shown->getLocation()) +
                        ", which this file does not include, and here it must be complete");
      return;
    }
    if (!pattern || depth > 8) return;
    for (const CXXBaseSpecifier& b : cxx->bases()) complete(place, b.getType(), depth + 1);
    for (const FieldDecl* f : cxx->fields())
      if (!f->getType()->isReferenceType()) complete(place, f->getType(), depth + 1);
  }

  // A name written without a qualifier that ordinary lookup could not have found from where it
  // is used: a using-directive brought it, and the file must see one that does.
  void directive(const Place& place, const NamedDecl* d, const DeclContext* at,
                 const llvm::DenseMap<const DeclContext*, std::vector<const UsingDirectiveDecl*>>& block) {
    if (!place.file || !d || !at) return;
    const DeclContext* home = d->getDeclContext()->getRedeclContext();
    if (!home->isFileContext()) return;
    const DeclContext* outer = home;
    while (const auto* ns = dyn_cast<NamespaceDecl>(outer)) {
      if (!ns->isInline()) break;
      outer = outer->getParent()->getRedeclContext();
    }
    for (const DeclContext* c = at; c; c = c->getParent())
      if (c->getRedeclContext()->getPrimaryContext() == outer->getPrimaryContext() ||
          c->getRedeclContext()->getPrimaryContext() == home->getPrimaryContext())
        return;
    // A directive in a function's body is the file's own (a header's, for a header's inline
    // function), and so is a using-declaration it sees.
    for (const DeclContext* c = at; c; c = c->getParent())
      if (const auto it = block.find(c); it != block.end())
        for (const UsingDirectiveDecl* u : it->second)
          if (nominates(u, home)) return;
    if (!directed_.insert({place.file, home->getPrimaryContext()}).second) return;
    if (seesAnother(place, d, at, false, &block)) return;
    std::vector<const UsingDirectiveDecl*> found;
    for (const DeclContext* c = at; c; c = c->getParent()) {
      if (!c->isFunctionOrMethod() && !c->isTransparentContext()) {
        for (const UsingDirectiveDecl* u : c->using_directives())
          if (nominates(u, home)) found.push_back(u);
      }
    }
    if (found.empty()) return;  // another directive's directive: not judged
    for (const UsingDirectiveDecl* u : found)
      if (sees(place, u->getLocation())) return;
    report(place, "'" + name(d) + "' is found only through the using-directive for '" +
                      name(found.front()->getNominatedNamespace()) + "' in " + fileOf(found.front()->getLocation()) +
                      ", which this file does not include");
  }

  // What an instance of a template needs of the file that makes it, at the compile's end: the
  // classes it needs complete and the functions argument-dependent lookup found for it, through
  // the instances it uses in turn. Only what this compile parsed counts: an instance the
  // precompiled header made, or a class it defines, needs nothing of the project.
  struct Needs {
    llvm::SetVector<const RecordDecl*> complete;
    llvm::SetVector<const NamedDecl*> declared;
    void add(const Needs& other) {
      complete.insert(other.complete.begin(), other.complete.end());
      declared.insert(other.declared.begin(), other.declared.end());
    }
  };
  const Needs& needsOf(const FunctionDecl* f);
  const Needs& needsOfDestroying(const RecordDecl* r);
  static bool instanceOfOurs(const FunctionDecl* f) {
    return f && !f->isFromASTFile() && f->isTemplateInstantiation() && f->hasBody();
  }

  // An instance the file uses (a function of a template, called, named or made): what it needs,
  // the file must see.
  void instance(const Place& place, const FunctionDecl* f) {
    if (!place.file || !instanceOfOurs(f) || !instances_.insert({place.file, f}).second) return;
    judgeNeeds(place, needsOf(f), f);
  }
  // An object of type `t` the file destroys (a variable, a temporary, a delete): what its
  // destructor needs, through the members and bases an implicit one destroys.
  void destroying(const Place& place, QualType t) {
    if (!place.file || t.isNull() || t->isDependentType()) return;
    while (const ArrayType* a = ci_.getASTContext().getAsArrayType(t)) t = a->getElementType();
    const auto* record = t->getAs<RecordType>();
    if (!record || !record->getDecl()->getDefinition()) return;
    const RecordDecl* def = record->getDecl()->getDefinition();
    if (!instances_.insert({place.file, def}).second) return;
    const auto* cxx = dyn_cast<CXXRecordDecl>(def);
    judgeNeeds(place, needsOfDestroying(def), cxx ? cxx->getDestructor() : nullptr);
  }

  void report(const Place& place, const std::string& what) {
    const std::string why = via_ ? " (for '" + name(via_) + "', which it uses)" : "";
    ci_.getDiagnostics().Report(place.at, error_)
        << what + why +
               ": it compiles only after what an earlier file of its unity batch, or its includer, brought in; "
               "include what it uses";
  }

  std::string fileOf(SourceLocation loc) {
    loc = sm_.getExpansionLoc(loc);
    if (const FileEntry* e = sm_.getFileEntryForID(sm_.getFileID(loc))) return relative(e);
    return "another file";
  }

  static std::string name(const NamedDecl* d) {
    std::string out;
    llvm::raw_string_ostream os(out);
    PrintingPolicy policy(d->getASTContext().getLangOpts());
    policy.SuppressInlineNamespace = true;
    policy.SuppressUnwrittenScope = true;
    d->printQualifiedName(os, policy);
    return os.str();
  }

  SourceManager& sources() { return sm_; }
  Seen& seen() { return seen_; }

 private:
  static bool nominates(const UsingDirectiveDecl* u, const DeclContext* home) {
    const NamespaceDecl* nominated = u->getNominatedNamespace();
    if (!nominated) return false;
    for (const DeclContext* c = home; c; c = c->getParent()) {
      if (c->getPrimaryContext() == nominated->getPrimaryContext()) return true;
      const auto* ns = dyn_cast<NamespaceDecl>(c);
      if (!ns || !ns->isInline()) return false;
    }
    return false;
  }

  // The file a FileID's text is judged in: itself for a judged file (the main file when it is
  // not a unity batch, a file of a batch, a header), else its includer's, at the directive that
  // includes it. No file for a system header.
  Place judged(FileID id, unsigned offset) {
    for (int depth = 0; id.isValid() && depth < 64; ++depth) {
      const auto cached = judged_.find(id);
      bool own;
      if (cached != judged_.end()) {
        own = cached->second;
      } else {
        own = ownJudged(id);
        judged_[id] = own;
      }
      const FileEntry* entry = sm_.getFileEntryForID(id);
      if (!entry || sm_.isInSystemHeader(sm_.getLocForStartOfFile(id))) return {};
      if (own) return {entry, offset, {}};
      const SourceLocation include = sm_.getIncludeLoc(id);
      if (include.isInvalid()) return {};
      std::tie(id, offset) = sm_.getDecomposedExpansionLoc(include);
    }
    return {};
  }

  bool ownJudged(FileID id) {
    const FileEntry* entry = sm_.getFileEntryForID(id);
    if (!entry) return false;
    const FileID main = sm_.getMainFileID();
    if (id == main) return !unityMain_;
    const llvm::StringRef name = entry->getName();
    if (name.endswith(".h") || name.endswith(".hh") || name.endswith(".hpp") || name.endswith(".hxx")) return true;
    const SourceLocation include = sm_.getIncludeLoc(id);
    return unityMain_ && include.isValid() && sm_.getFileID(include) == main;
  }

  // Every file a judged file reaches, with the offset of its first directive that does.
  const llvm::DenseMap<const FileEntry*, unsigned>& reachOf(const FileEntry* file) {
    auto [it, fresh] = reach_.try_emplace(file);
    if (!fresh) return it->second;
    llvm::DenseMap<const FileEntry*, unsigned> reach;
    const auto own = seen_.directives.find(file);
    if (own != seen_.directives.end()) {
      for (const Seen::Directive& d : own->second) {
        std::vector<const FileEntry*> stack{d.target};
        while (!stack.empty()) {
          const FileEntry* next = stack.back();
          stack.pop_back();
          if (!reach.try_emplace(next, d.offset).second) continue;
          const auto further = seen_.directives.find(next);
          if (further == seen_.directives.end()) continue;
          for (const Seen::Directive& n : further->second)
            if (!reach.count(n.target)) stack.push_back(n.target);
        }
      }
    }
    return reach_[file] = std::move(reach);
  }

  std::string relative(const FileEntry* e) const {
    const std::string real = realPath(e->tryGetRealPathName().empty() ? e->getName() : e->tryGetRealPathName());
    if (!root_.empty() && real.size() > root_.size() && real.compare(0, root_.size(), root_) == 0 &&
        real[root_.size()] == '/')
      return real.substr(root_.size() + 1);
    return real;
  }

  void refusePrecompiledProjectHeaders();

  void judgeNeeds(const Place& place, const Needs& needs, const NamedDecl* via) {
    const NamedDecl* outer = via_;
    via_ = via;
    for (const RecordDecl* r : needs.complete) complete(place, ci_.getASTContext().getRecordType(r));
    for (const NamedDecl* d : needs.declared) declared(place, d);
    via_ = outer;
  }

  CompilerInstance& ci_;
  SourceManager& sm_;
  std::string root_;
  Seen seen_;
  unsigned error_ = 0;
  bool unityMain_ = false;
  std::vector<Decl*> decls_;
  llvm::DenseMap<FileID, bool> judged_;
  llvm::DenseMap<const FileEntry*, llvm::DenseMap<const FileEntry*, unsigned>> reach_;
  llvm::DenseSet<std::pair<const FileEntry*, const void*>> checked_, completed_, directed_, instances_;
  llvm::DenseMap<const void*, std::unique_ptr<Needs>> needs_;  // by instance, or by class destroyed
  const NamedDecl* via_ = nullptr;  // the instance whose needs are judged
};

// The uses in the files' own text, and the contexts they are made from.
class Uses : public RecursiveASTVisitor<Uses> {
 public:
  explicit Uses(Rule& rule) : r_(rule), sm_(rule.sources()) {}

  bool shouldVisitTemplateInstantiations() const { return false; }
  bool shouldVisitImplicitCode() const { return false; }

  bool TraverseDecl(Decl* d) {
    if (!d) return true;
    if (!isa<TranslationUnitDecl>(d)) {
      const SourceLocation loc = d->getLocation();
      if (d->isFromASTFile() || (loc.isValid() && (sm_.isInSystemHeader(loc) || sm_.isLoadedSourceLocation(loc))))
        return true;
    }
    auto* context = dyn_cast<DeclContext>(d);
    if (context) contexts_.push_back(context);
    const bool ok = RecursiveASTVisitor::TraverseDecl(d);
    if (context) contexts_.pop_back();
    return ok;
  }

  bool VisitCallExpr(CallExpr* e) {
    if (e->usesADL())
      if (const auto* callee = dyn_cast<DeclRefExpr>(e->getCallee()->IgnoreImplicit())) adl_.insert(callee);
    if (e->isTypeDependent() || e->isValueDependent()) return true;
    const Place place = r_.placeOf(e->getExprLoc());
    if (!place.file) return true;
    if (e->isPRValue()) r_.complete(place, e->getType());
    if (const FunctionDecl* f = e->getDirectCallee())
      for (const ParmVarDecl* p : f->parameters())
        if (!p->getType()->isReferenceType()) r_.complete(place, p->getType());
    return true;
  }

  bool VisitDeclRefExpr(DeclRefExpr* e) {
    const Place place = r_.placeOf(e->getLocation());
    if (!place.file) return true;
    const NamedDecl* found = e->getFoundDecl();
    if (const auto* shadow = dyn_cast<UsingShadowDecl>(found)) {
      r_.declared(place, shadow, context(), e->hasQualifier(), &block_);
      return true;
    }
    r_.declared(place, e->getDecl(), context(), e->hasQualifier(), &block_);
    r_.instance(place, dyn_cast<FunctionDecl>(e->getDecl()));
    const bool operatorName = e->getDecl()->getDeclName().getNameKind() == DeclarationName::CXXOperatorName;
    if (!e->hasQualifier() && !adl_.count(e) && !operatorName) r_.directive(place, e->getDecl(), context(), block_);
    return true;
  }

  bool VisitMemberExpr(MemberExpr* e) {
    const Place place = r_.placeOf(e->getMemberLoc());
    const NamedDecl* found = e->getFoundDecl().getDecl();
    if (const auto* shadow = dyn_cast_or_null<UsingShadowDecl>(found)) r_.declared(place, shadow);
    else r_.declared(place, e->getMemberDecl());
    r_.instance(place, dyn_cast<FunctionDecl>(e->getMemberDecl()));
    return true;
  }

  bool VisitCXXConstructExpr(CXXConstructExpr* e) {
    if (e->isTypeDependent()) return true;
    const Place place = r_.placeOf(e->getLocation());
    r_.declared(place, e->getConstructor());
    r_.complete(place, e->getType());
    r_.instance(place, e->getConstructor());
    return true;
  }

  bool VisitCXXDefaultArgExpr(CXXDefaultArgExpr* e) {
    const ParmVarDecl* p = e->getParam();
    if (!p || !p->hasDefaultArg() || p->hasUninstantiatedDefaultArg() || p->hasUnparsedDefaultArg()) return true;
    const Place place = r_.placeOf(e->getUsedLocation());
    if (place.file && !r_.sees(place, p->getDefaultArgRange().getBegin()))
      r_.report(place, "the default argument of '" + Rule::name(p) + "' is given only in " +
                           r_.fileOf(p->getDefaultArgRange().getBegin()) + ", which this file does not include");
    return true;
  }

  // A range-for's range must be complete, and the file must see the `begin` and `end` it calls.
  bool VisitCXXForRangeStmt(CXXForRangeStmt* s) {
    const Place place = r_.placeOf(s->getColonLoc());
    if (!place.file || !s->getRangeInit() || s->getRangeInit()->isTypeDependent()) return true;
    r_.complete(place, s->getRangeInit()->getType().getNonReferenceType());
    for (const DeclStmt* d : {s->getBeginStmt(), s->getEndStmt()})
      if (d && d->isSingleDecl())
        if (const auto* v = dyn_cast<VarDecl>(d->getSingleDecl()); v && v->getInit())
          if (const auto* call = dyn_cast<CallExpr>(v->getInit()->IgnoreImplicit()))
            if (const FunctionDecl* f = call->getDirectCallee()) {
              r_.declared(place, f);
              r_.instance(place, f);
            }
    return true;
  }
  bool VisitCXXNewExpr(CXXNewExpr* e) {
    r_.complete(r_.placeOf(e->getBeginLoc()), e->getAllocatedType());
    return true;
  }
  bool VisitCXXDeleteExpr(CXXDeleteExpr* e) {
    if (e->getArgument()->isTypeDependent()) return true;
    const Place place = r_.placeOf(e->getBeginLoc());
    r_.complete(place, e->getDestroyedType());
    r_.destroying(place, e->getDestroyedType());
    return true;
  }
  bool VisitCXXBindTemporaryExpr(CXXBindTemporaryExpr* e) {
    if (!e->isTypeDependent()) r_.destroying(r_.placeOf(e->getExprLoc()), e->getType());
    return true;
  }
  bool VisitUnaryExprOrTypeTraitExpr(UnaryExprOrTypeTraitExpr* e) {
    if (e->getKind() == UETT_SizeOf || e->getKind() == UETT_AlignOf || e->getKind() == UETT_PreferredAlignOf)
      r_.complete(r_.placeOf(e->getBeginLoc()), e->getTypeOfArgument());
    return true;
  }
  bool VisitCastExpr(CastExpr* e) {
    switch (e->getCastKind()) {
      case CK_DerivedToBase:
      case CK_UncheckedDerivedToBase:
      case CK_BaseToDerived:
      case CK_Dynamic: {
        const Place place = r_.placeOf(e->getExprLoc());
        r_.complete(place, pointee(e->getSubExpr()->getType()));
        r_.complete(place, pointee(e->getType()));
        break;
      }
      default:
        break;
    }
    return true;
  }
  bool VisitArraySubscriptExpr(ArraySubscriptExpr* e) {
    if (!e->isTypeDependent() && e->getBase()->getType()->isPointerType())
      r_.complete(r_.placeOf(e->getExprLoc()), e->getBase()->getType()->getPointeeType());
    return true;
  }
  bool VisitBinaryOperator(BinaryOperator* e) {
    const bool additive = e->isAdditiveOp() || e->getOpcode() == BO_AddAssign || e->getOpcode() == BO_SubAssign;
    if (e->isTypeDependent() || !additive) return true;
    for (const Expr* side : {e->getLHS(), e->getRHS()})
      if (side->getType()->isPointerType()) r_.complete(r_.placeOf(e->getExprLoc()), side->getType()->getPointeeType());
    return true;
  }
  bool VisitUnaryOperator(UnaryOperator* e) {
    if (!e->isTypeDependent() && e->isIncrementDecrementOp() && e->getSubExpr()->getType()->isPointerType())
      r_.complete(r_.placeOf(e->getExprLoc()), e->getSubExpr()->getType()->getPointeeType());
    return true;
  }

  bool VisitVarDecl(VarDecl* v) {
    if (v->getType()->isDependentType() || v->getType()->isReferenceType()) return true;
    if (isa<ParmVarDecl>(v)) {
      const auto* f = dyn_cast<FunctionDecl>(v->getDeclContext());
      if (!f || !f->doesThisDeclarationHaveABody() || f->isDependentContext()) return true;
    } else if (v->hasExternalStorage() || v->isThisDeclarationADefinition() == VarDecl::DeclarationOnly ||
               v->getDeclContext()->isDependentContext()) {
      return true;
    }
    const Place place = r_.placeOf(v->getLocation());
    r_.complete(place, v->getType());
    if (!isa<ParmVarDecl>(v)) r_.destroying(place, v->getType());
    return true;
  }
  bool VisitFieldDecl(FieldDecl* f) {
    if (!f->getType()->isDependentType() && !f->getType()->isReferenceType())
      r_.complete(r_.placeOf(f->getLocation()), f->getType());
    return true;
  }
  bool VisitFunctionDecl(FunctionDecl* f) {
    if (!f->doesThisDeclarationHaveABody() || f->isDependentContext()) return true;
    const QualType result = f->getReturnType();
    if (!result->isVoidType() && !result->isReferenceType() && !result->isUndeducedType())
      r_.complete(r_.placeOf(f->getLocation()), result);
    return true;
  }
  bool VisitCXXRecordDecl(CXXRecordDecl* c) {
    if (!c->isThisDeclarationADefinition() || !c->hasDefinition()) return true;
    for (const CXXBaseSpecifier& b : c->bases())
      if (!b.getType()->isDependentType()) r_.complete(r_.placeOf(b.getBeginLoc()), b.getType());
    return true;
  }
  bool VisitUsingDirectiveDecl(UsingDirectiveDecl* u) {
    if (u->getDeclContext()->isFunctionOrMethod()) block_[u->getDeclContext()].push_back(u);
    named(u->getIdentLocation(), u->getNominatedNamespaceAsWritten(), static_cast<bool>(u->getQualifierLoc()));
    return true;
  }
  bool VisitUsingDecl(UsingDecl* u) {
    // What a using-declaration names is declared where it is used: one of its declarations is
    // enough (the shadows name them all).
    const Place place = r_.placeOf(u->getLocation());
    if (!place.file) return true;
    bool any = false;
    for (const UsingShadowDecl* s : u->shadows()) any = any || r_.seesAny(place, s->getTargetDecl());
    if (!any && u->shadow_size() > 0) r_.declared(place, u->shadow_begin()->getTargetDecl());
    return true;
  }

  // A type written by its name: what the name names is declared where it is written, and a name
  // written without a qualifier that only a using-directive finds must find a directive seen.
  bool TraverseElaboratedTypeLoc(ElaboratedTypeLoc tl) {
    if (!WalkUpFromElaboratedTypeLoc(tl)) return false;
    if (NestedNameSpecifierLoc q = tl.getQualifierLoc())
      if (!TraverseNestedNameSpecifierLoc(q)) return false;
    qualified_ = static_cast<bool>(tl.getQualifierLoc());
    // `struct X` without a qualifier declares X where no X is found: alone, it names a class
    // of its own, as a friend declaration's does.
    const ElaboratedTypeKeyword keyword = tl.getTypePtr()->getKeyword();
    declares_ = !qualified_ && keyword != ETK_None && keyword != ETK_Typename;
    const bool ok = TraverseTypeLoc(tl.getNamedTypeLoc());
    qualified_ = declares_ = false;
    return ok;
  }
  bool VisitTagTypeLoc(TagTypeLoc tl) {
    const bool qualified = take();
    const bool declares = declares_;
    declares_ = false;
    if (tl.isDefinition() || declares) return true;
    named(tl.getNameLoc(), tl.getDecl(), qualified);
    return true;
  }
  bool VisitTypedefTypeLoc(TypedefTypeLoc tl) {
    // (A C header's `typedef struct X X;` not seen: the class X, seen, is another declaration of
    // the same type, which lookup finds alone.)
    named(tl.getNameLoc(), tl.getTypedefNameDecl(), take());
    return true;
  }
  bool VisitUsingTypeLoc(UsingTypeLoc tl) {
    take();
    r_.declared(r_.placeOf(tl.getNameLoc()), tl.getFoundDecl(), context(), false, &block_);
    return true;
  }
  bool VisitTemplateSpecializationTypeLoc(TemplateSpecializationTypeLoc tl) {
    const bool qualified = take();
    if (const TemplateDecl* t = tl.getTypePtr()->getTemplateName().getAsTemplateDecl())
      named(tl.getTemplateNameLoc(), t, qualified);
    return true;
  }
  bool VisitDeducedTemplateSpecializationTypeLoc(DeducedTemplateSpecializationTypeLoc tl) {
    const bool qualified = take();
    if (const TemplateDecl* t = tl.getTypePtr()->getTemplateName().getAsTemplateDecl())
      named(tl.getTemplateNameLoc(), t, qualified);
    return true;
  }
  bool VisitTypeLoc(TypeLoc) {
    return true;
  }

  bool TraverseNestedNameSpecifierLoc(NestedNameSpecifierLoc q) {
    if (!q) return true;
    if (NestedNameSpecifierLoc prefix = q.getPrefix())
      if (!TraverseNestedNameSpecifierLoc(prefix)) return false;
    const NestedNameSpecifier* s = q.getNestedNameSpecifier();
    const bool qualified = static_cast<bool>(q.getPrefix());
    switch (s->getKind()) {
      case NestedNameSpecifier::Namespace:
        named(q.getLocalBeginLoc(), s->getAsNamespace(), qualified);
        break;
      case NestedNameSpecifier::NamespaceAlias:
        named(q.getLocalBeginLoc(), s->getAsNamespaceAlias(), qualified);
        break;
      case NestedNameSpecifier::TypeSpec:
      case NestedNameSpecifier::TypeSpecWithTemplate: {
        qualified_ = qualified;
        const bool ok = TraverseTypeLoc(q.getTypeLoc());
        qualified_ = false;
        return ok;
      }
      default:
        break;
    }
    return true;
  }

 private:
  static QualType pointee(QualType t) {
    if (const auto* p = t->getAs<PointerType>()) return p->getPointeeType();
    if (t->isReferenceType()) return t.getNonReferenceType();
    return t;
  }
  bool take() {
    const bool q = qualified_;
    qualified_ = false;
    return q;
  }
  void named(SourceLocation at, const NamedDecl* d, bool qualified) {
    const Place place = r_.placeOf(at);
    if (!place.file || !d) return;
    r_.declared(place, d, context(), qualified, &block_);
    if (!qualified) r_.directive(place, d, context(), block_);
  }
  const DeclContext* context() const { return contexts_.empty() ? nullptr : contexts_.back(); }

  Rule& r_;
  SourceManager& sm_;
  std::vector<DeclContext*> contexts_;
  llvm::DenseSet<const DeclRefExpr*> adl_;
  llvm::DenseMap<const DeclContext*, std::vector<const UsingDirectiveDecl*>> block_;  // in functions' bodies
  bool qualified_ = false, declares_ = false;
};

// What an instance's body needs: the classes it needs complete, the functions argument-dependent
// lookup found, and what the instances it uses and the objects it destroys need in turn.
class InstanceNeeds : public RecursiveASTVisitor<InstanceNeeds> {
 public:
  InstanceNeeds(Rule& rule, Rule::Needs& needs, ASTContext& context) : r_(rule), needs_(needs), context_(context) {}

  bool shouldVisitImplicitCode() const { return true; }

  bool VisitCallExpr(CallExpr* e) {
    if (e->usesADL())
      if (const FunctionDecl* f = e->getDirectCallee(); f && !f->isFromASTFile()) needs_.declared.insert(f);
    return true;
  }
  bool VisitDeclRefExpr(DeclRefExpr* e) {
    uses(dyn_cast<FunctionDecl>(e->getDecl()));
    return true;
  }
  bool VisitMemberExpr(MemberExpr* e) {
    uses(dyn_cast<FunctionDecl>(e->getMemberDecl()));
    return true;
  }
  bool VisitCXXConstructExpr(CXXConstructExpr* e) {
    uses(e->getConstructor());
    complete(e->getType());
    return true;
  }
  bool VisitCXXBindTemporaryExpr(CXXBindTemporaryExpr* e) {
    destroys(e->getType());
    return true;
  }
  bool VisitCXXNewExpr(CXXNewExpr* e) {
    complete(e->getAllocatedType());
    return true;
  }
  bool VisitCXXDeleteExpr(CXXDeleteExpr* e) {
    complete(e->getDestroyedType());
    destroys(e->getDestroyedType());
    return true;
  }
  bool VisitUnaryExprOrTypeTraitExpr(UnaryExprOrTypeTraitExpr* e) {
    if (e->getKind() == UETT_SizeOf || e->getKind() == UETT_AlignOf || e->getKind() == UETT_PreferredAlignOf)
      complete(e->getTypeOfArgument());
    return true;
  }
  bool VisitArraySubscriptExpr(ArraySubscriptExpr* e) {
    if (e->getBase()->getType()->isPointerType()) complete(e->getBase()->getType()->getPointeeType());
    return true;
  }
  bool VisitBinaryOperator(BinaryOperator* e) {
    if (e->isAdditiveOp() || e->getOpcode() == BO_AddAssign || e->getOpcode() == BO_SubAssign)
      for (const Expr* side : {e->getLHS(), e->getRHS()})
        if (side->getType()->isPointerType()) complete(side->getType()->getPointeeType());
    return true;
  }
  bool VisitUnaryOperator(UnaryOperator* e) {
    if (e->isIncrementDecrementOp() && e->getSubExpr()->getType()->isPointerType())
      complete(e->getSubExpr()->getType()->getPointeeType());
    return true;
  }
  bool VisitVarDecl(VarDecl* v) {
    if (v->getType()->isReferenceType() || isa<ParmVarDecl>(v) || v->hasExternalStorage()) return true;
    complete(v->getType());
    destroys(v->getType());
    return true;
  }

 private:
  void uses(const FunctionDecl* f) {
    if (Rule::instanceOfOurs(f)) needs_.add(r_.needsOf(f));
  }
  // A class counts when this compile parsed it or made it from a template.
  void complete(QualType t) {
    if (t.isNull() || t->isDependentType()) return;
    while (const ArrayType* a = context_.getAsArrayType(t)) t = a->getElementType();
    const auto* record = t->getAs<RecordType>();
    const RecordDecl* def = record ? record->getDecl()->getDefinition() : nullptr;
    if (!def || def->isFromASTFile()) return;
    if (const auto* cxx = dyn_cast<CXXRecordDecl>(def); cxx && cxx->isLambda()) return;
    needs_.complete.insert(def);
  }
  void destroys(QualType t) {
    if (t.isNull() || t->isDependentType()) return;
    while (const ArrayType* a = context_.getAsArrayType(t)) t = a->getElementType();
    if (const auto* record = t->getAs<RecordType>(); record && record->getDecl()->getDefinition())
      needs_.add(r_.needsOfDestroying(record->getDecl()->getDefinition()));
  }

  Rule& r_;
  Rule::Needs& needs_;
  ASTContext& context_;
};

const Rule::Needs& Rule::needsOf(const FunctionDecl* f) {
  auto [it, fresh] = needs_.try_emplace(f, std::make_unique<Needs>());
  if (!fresh) return *it->second;  // (also an instance that uses itself: what is known so far)
  Needs needs;
  if (const Stmt* body = f->getBody()) {
    InstanceNeeds walk(*this, needs, ci_.getASTContext());
    walk.TraverseStmt(const_cast<Stmt*>(body));
  }
  if (const auto* ctor = dyn_cast<CXXConstructorDecl>(f))
    for (const CXXCtorInitializer* init : ctor->inits()) {
      InstanceNeeds walk(*this, needs, ci_.getASTContext());
      walk.TraverseStmt(init->getInit());
    }
  Needs& kept = *needs_[f];
  kept.add(needs);
  return kept;
}

// What destroying an object of a class needs: its destructor's, when an instance, or, when
// implicit, what destroying its bases and members needs.
const Rule::Needs& Rule::needsOfDestroying(const RecordDecl* r) {
  auto [it, fresh] = needs_.try_emplace(r, std::make_unique<Needs>());
  if (!fresh) return *it->second;
  Needs needs;
  if (const auto* cxx = dyn_cast<CXXRecordDecl>(r); cxx && !r->isFromASTFile()) {
    const CXXDestructorDecl* d = cxx->getDestructor();
    if (instanceOfOurs(d)) {
      needs.add(needsOf(d));
    } else if (!d || !d->isUserProvided()) {
      const auto member = [&](QualType t) {
        while (const ArrayType* a = ci_.getASTContext().getAsArrayType(t)) t = a->getElementType();
        if (const auto* record = t->getAs<RecordType>(); record && record->getDecl()->getDefinition())
          needs.add(needsOfDestroying(record->getDecl()->getDefinition()));
      };
      for (const CXXBaseSpecifier& b : cxx->bases()) member(b.getType());
      for (const FieldDecl* field : cxx->fields())
        if (!field->getType()->isReferenceType()) member(field->getType());
    }
  }
  Needs& kept = *needs_[r];
  kept.add(needs);
  return kept;
}

// A file of the source tree that a precompiled header brings, past its own header (CMake's marks
// what it includes as system headers, so the tree is the test).
void Rule::refusePrecompiledProjectHeaders() {
  const auto reader = ci_.getASTReader();
  if (!reader || root_.empty()) return;
  std::vector<std::string> own;
  for (const std::string& include : ci_.getPreprocessorOpts().Includes) own.push_back(realPath(include));
  for (serialization::ModuleFile& m : reader->getModuleManager()) {
    if (m.Kind != serialization::MK_PCH) continue;
    own.push_back(realPath(m.OriginalSourceFileName));
    std::vector<std::string> project;
    reader->visitInputFiles(m, /*IncludeSystem=*/true, /*Complain=*/false,
                            [&](const serialization::InputFile& input, bool) {
                              const FileEntry* e = input.getFile();
                              if (!e) return;
                              const std::string path =
                                  realPath(e->tryGetRealPathName().empty() ? e->getName() : e->tryGetRealPathName());
                              if (path.compare(0, root_.size() + 1, root_ + "/") != 0) return;
                              for (const std::string& o : own)
                                if (o == path) return;
                              project.push_back(relative(e));
                            });
    for (const std::string& p : project)
      ci_.getDiagnostics().Report(ci_.getDiagnostics().getCustomDiagID(
          DiagnosticsEngine::Error,
          "the precompiled header %0 brings %1, a header of the project: a file could lean on it and not compile "
          "alone; keep the project's headers out of precompiled headers [kestra-alone]"))
          << m.FileName << p;
  }
}

void Rule::HandleTranslationUnit(ASTContext&) {
  if (ci_.getDiagnostics().hasErrorOccurred()) return;
  refusePrecompiledProjectHeaders();
  if (const FileEntry* main = sm_.getFileEntryForID(sm_.getMainFileID())) {
    const llvm::StringRef path = main->getName();
    unityMain_ = llvm::sys::path::filename(llvm::sys::path::parent_path(path)) == "Unity";
  }
  Uses uses(*this);
  for (Decl* d : decls_) uses.TraverseDecl(d);
  for (const Seen::MacroUse& m : seen_.macros) {
    const Place place = placeOf(m.at);
    if (!place.file) continue;
    bool seen = false;
    for (const SourceLocation d : m.defined) seen = seen || sees(place, d);
    if (seen || !checked_.insert({place.file, m.defined.front().getPtrEncoding()}).second) continue;
    report(place, "macro '" + m.name + "' is defined only in " + fileOf(m.defined.front()) +
                      ", which this file does not include");
  }
}

class Action : public PluginASTAction {
 public:
  // (The action is gone once it has made its consumer: the rule keeps what the preprocessor
  // shows, and the preprocessor, which outlives the rule's work, holds the recorder.)
  std::unique_ptr<ASTConsumer> CreateASTConsumer(CompilerInstance& ci, llvm::StringRef) override {
    auto rule = std::make_unique<Rule>(ci, root_);
    ci.getPreprocessor().addPPCallbacks(std::make_unique<Recorder>(rule->seen(), ci.getPreprocessor()));
    return rule;
  }

  bool ParseArgs(const CompilerInstance& ci, const std::vector<std::string>& args) override {
    auto& d = ci.getDiagnostics();
    for (const std::string& arg : args) {
      const auto [key, value] = llvm::StringRef(arg).split('=');
      if (key == "root") {
        root_ = realPath(value);
      } else if (key == "rules") {
        // The hash of this file, there only to make a changed rule a changed command line.
      } else {
        d.Report(d.getCustomDiagID(DiagnosticsEngine::Error, "kestra alone: unknown argument %0")) << arg;
        return false;
      }
    }
    return true;
  }

  ActionType getActionType() override { return AddAfterMainAction; }

 private:
  std::string root_;
};

}  // namespace

static FrontendPluginRegistry::Add<Action> registered("alone", "each file compiles alone, without its unity batch");
