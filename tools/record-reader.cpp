// The reader: strace's lines, a piece at a time, into events.
#include "record-parse.hpp"
#include "record.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

namespace tools {

using namespace detail;

Reader::Reader(std::size_t, Shown shown) : shown_(std::move(shown)) {}

void Reader::borrow(std::unique_ptr<Mapping> mapping)
{
	r_.mapping = std::move(mapping);
	r_.events.watch(r_.mapping.get());
}

void Reader::add(std::string_view bytes)
{
	const bool mapped = r_.mapping && r_.mapping->holds(bytes);
	if (mapped)
		r_.mapping->read(bytes.size());
	if (!lying_.empty() && (!mapped || bytes.data() != lying_.data() + lying_.size())) {
		// Not the mapping's next bytes: the line begun is copied after all.
		part_.assign(lying_.substr(0, longest_line + 1));
		lying_ = {};
	}
	if (!lying_.empty()) {
		// A line begun in an earlier piece of the mapping, read where it lies.
		std::size_t nl = bytes.find('\n');
		lying_ = {lying_.data(), lying_.size() + std::min(nl, bytes.size())};
		if (nl == bytes.npos) {
			if (lying_.size() > longest_line) {
				line(lying_);
				lying_ = {};
				skipping_ = true;
			}
			return;
		}
		line(std::exchange(lying_, {}));
		bytes.remove_prefix(nl + 1);
	}
	if (skipping_) {
		// The rest of a line cut at its longest, read past.
		std::size_t nl = bytes.find('\n');
		if (nl == bytes.npos)
			return;
		skipping_ = false;
		bytes.remove_prefix(nl + 1);
	}
	if (!part_.empty()) {
		std::size_t nl = bytes.find('\n');
		// A byte past the longest, to tell that the line is longer.
		part_.append(bytes.substr(
			0, std::min(nl, longest_line + 1 - std::min(part_.size(), longest_line))));
		if (nl == bytes.npos) {
			if (part_.size() > longest_line) {
				line(part_);
				part_.clear();
				skipping_ = true;
			}
			return;
		}
		line(part_);
		part_.clear();
		bytes.remove_prefix(nl + 1);
	}
	for (std::size_t nl; (nl = bytes.find('\n')) != bytes.npos; bytes.remove_prefix(nl + 1))
		line(bytes.substr(0, nl));
	if (bytes.size() > longest_line) {
		line(bytes);
		skipping_ = true;
		return;
	}
	if (mapped && part_.empty())
		lying_ = bytes;
	else
		part_.assign(bytes);
}

void Reader::cut_short()
{
	if (!lying_.empty())
		part_.assign(std::exchange(lying_, {}));
	if (part_.empty())
		return;
	std::string_view t = part_;
	bool returned = false;
	for (std::size_t i = 0; i < t.size() && !returned; ++i) {
		if (t[i] == '"')
			i = past_quote(t, i) - 1;
		else
			returned = t.substr(i).starts_with(") = ");
	}
	add(returned ? "\n" : " <unfinished ...>\n");
}

Record Reader::finish()
{
	if (!lying_.empty())
		line(std::exchange(lying_, {}));
	if (!part_.empty())
		line(std::exchange(part_, {}));
	if (!carried_.empty()) {
		// Cut by strace's word of a new process, and never ended.
		read(std::exchange(carried_, {}));
		for (int child : std::exchange(children_told_, {}))
			attach(child);
	}
	// The calls unfinished at the end: where each waited.
	for (auto &[at, head] : heads_) {
		Event e = r_.events[at];
		e.line = head;
		parse_call(head, e, false);
		push_at(at, e, Keep::whole);
	}
	heads_.clear();
	if (unknown_)
		resolve(0);  // a record that never told the identifier of its one process
	compact();
	// What was kept to read the record is given back: the record alone
	// stays (a big one's processes each had a place in several of these).
	auto release = [](auto &kept) { std::remove_reference_t<decltype(kept)>().swap(kept); };
	release(pending_);
	release(heads_);
	release(unused_);
	release(cut_);
	cut_last_ = nullptr;
	release(libraries_);
	release(threads_);
	release(live_);
	release(children_);
	release(unseen_);
	release(anonymous_);
	release(part_);
	return std::move(r_);
}

// The places of the split calls that ended of no use given up, and every
// place kept of a call still to end moved with its call: so what is kept
// is as much as is of use, not as much as was ever split.
void Reader::compact()
{
	if (unused_.empty())
		return;
	constexpr std::size_t gone = static_cast<std::size_t>(-1);
	std::vector<std::size_t> to(r_.events.size(), 0);
	for (std::size_t at : unused_)
		to[at] = gone;
	std::size_t k = 0;
	for (std::size_t i = 0; i < r_.events.size(); ++i) {
		if (to[i] == gone)
			continue;
		to[i] = k;
		if (k != i)
			r_.events.move(i, k);
		++k;
	}
	r_.events.resize(k);
	for (auto &[pid, waiting] : pending_)
		for (std::size_t &at : waiting)
			// cppcheck-suppress useStlAlgorithm
			at = to[at];
	std::unordered_map<std::size_t, std::string> heads;
	for (auto &[at, head] : heads_)
		heads.emplace(to[at], std::move(head));
	heads_ = std::move(heads);
	std::erase_if(anonymous_, [&](std::size_t at) { return at >= to.size() || to[at] == gone; });
	for (std::size_t &at : anonymous_)
		// cppcheck-suppress useStlAlgorithm
		at = to[at];
	r_.dropped += unused_.size();
	unused_.clear();
}

// Whether the thread's last call kept was cut short by a signal, asked
// of every call: the last thread's place remembered (the map's places
// stay where they are until resolve() moves them).
bool &Reader::cut_of(int pid)
{
	if (cut_last_ == nullptr || pid != cut_pid_) {
		cut_last_ = &cut_[pid];
		cut_pid_ = pid;
	}
	return *cut_last_;
}

// The event kept, its text copied into the record's own: all of its line,
// or only what the model reads of it, or nothing.
void Reader::push(Event e, Keep keep, std::size_t at)
{
	note(e);
	if (e.kind == Event::Kind::call && (e.is("clone") || e.is("clone3") || e.is("fork") || e.is("vfork")))
		++r_.forks;
	if (e.kind == Event::Kind::call && e.finished) {
		// The call after one that a signal cut short tells that its
		// thread went on, and did not wait there.
		bool &cut = cut_of(e.pid);
		if (keep == Keep::none && cut)
			keep = Keep::brief;
		cut = e.interrupted();
	}
	// A line of no process stays in the block of the line before, though
	// that one was not kept.
	if (e.kind == Event::Kind::text && e.pid == 0 && !last_kept_)
		e.pid = previous_;
	last_kept_ = keep != Keep::none;
	if (keep == Keep::none) {
		++r_.dropped;
		return;
	}
	if (keep == Keep::brief && e.kind == Event::Kind::call && e.finished) {
		std::string_view args =
			e.result.find('<') != e.result.npos || read_whole(e) ? e.args : nth_arg(e.args, 0);
		// A line of the mapped file stays where it is, its arguments read
		// only as far as the model reads them: nothing is copied, where
		// the event's few bytes can tell where its result is.
		if (r_.mapping && r_.mapping->holds(e.line) && !args.empty() && !e.result.empty() &&
		    args.data() >= e.args.data() && e.result.data() >= args.data() + args.size() &&
		    e.result.data() - (args.data() + args.size()) < 0xff) {
			e.args = args;
			keep = Keep::whole;
		}
	}
	if (keep == Keep::brief && e.kind == Event::Kind::call && e.finished) {
		std::string_view args =
			e.result.find('<') != e.result.npos || read_whole(e) ? e.args : nth_arg(e.args, 0);
		// Put together in one buffer kept from call to call.
		std::string &brief = brief_;
		brief.assign(e.name);
		brief += '(';
		brief += args;
		brief += ") = ";
		brief += e.result;
		std::string_view kept = r_.text.keep(brief);
		e.line = kept;
		e.name = kept.substr(0, e.name.size());
		e.args = kept.substr(e.name.size() + 1, args.size());
		e.result = kept.substr(kept.size() - e.result.size());
		put(e, at);
		return;
	}
	// A line of the mapped file stays where it is.
	std::string_view kept = r_.mapping && r_.mapping->holds(e.line) ? e.line : r_.text.keep(e.line);
	auto move = [&](std::string_view &v) {
		if (v.data() >= e.line.data() && v.data() + v.size() <= e.line.data() + e.line.size())
			v = kept.substr(static_cast<std::size_t>(v.data() - e.line.data()), v.size());
		else
			v = {};
	};
	move(e.name);
	move(e.args);
	move(e.result);
	e.line = kept;
	put(e, at);
}

// The event kept last, or at `at` in the place of one begun there (whose
// place is known already, where it is the first process's).
void Reader::put(const Event &e, std::size_t at)
{
	if (at != npos) {
		r_.events.set(at, e);
		return;
	}
	if (e.pid == anonymous)
		anonymous_.push_back(r_.events.size());
	r_.events.push_back(e);
}

// How much of a finished call is kept; the C library's own marked so.
Reader::Keep Reader::finished(Event &e)
{
	e.own = library_call(e);
	if (e.own)
		return e.is("close") || e.result.find('<') != e.result.npos ? Keep::brief : Keep::none;
	if (!shown_ || shown_(e))
		return Keep::whole;
	return of_use(e) ? Keep::brief : Keep::none;
}

// What an event tells of the record as a whole: which processes are alive
// (an unprefixed line is the one alive's), and whether descriptors are named.
void Reader::note(const Event &e)
{
	if (e.kind == Event::Kind::text)
		return;
	if (e.kind == Event::Kind::call) {
		if (!r_.named_descriptors && (names_one(e.result) || names_one(e.args)))
			r_.named_descriptors = true;
		if (!r_.bare_descriptors && e.finished)
			r_.bare_descriptors = bare(e);
	}
	if (whole_)
		return;
	if (e.kind == Event::Kind::exited || e.kind == Event::Kind::killed) {
		live_.erase(e.pid);
		unseen_.erase(e.pid);
		last_live_ = 0;
		return;
	}
	if (e.kind == Event::Kind::superseded) {
		if (e.status != e.pid) {
			live_.erase(e.status);
			last_live_ = 0;
		}
		return;
	}
	if (e.pid == anonymous)
		unknown_ = true;
	if (e.pid != last_live_ && e.pid != 0) {
		live_.insert(e.pid);
		if (!unseen_.empty())
			unseen_.erase(e.pid);
		last_live_ = e.pid;
	}
	if (e.kind != Event::Kind::call)
		return;
	if (int child = fork_child(e)) {
		// A child made while the first process is not known is not it.
		if (unknown_)
			children_.insert(child);
		if (!live_.contains(child))
			unseen_.insert(child);
	}
}

// The identifier of the process whose lines came unprefixed (strace onto
// standard error, while it was the only one) learnt: its events so far,
// and what is kept by identifier, are its.
void Reader::resolve(int pid)
{
	unknown_ = false;
	for (std::size_t at : anonymous_)
		if (at < r_.events.size() && r_.events.pid(at) == anonymous)
			r_.events.set_pid(at, pid);
	anonymous_.clear();
	auto move = [&](auto &map) {
		if (auto it = map.find(anonymous); it != map.end()) {
			auto v = std::move(it->second);
			map.erase(it);
			map[pid] = std::move(v);
		}
	};
	if (auto it = pending_.find(anonymous); it != pending_.end()) {
		std::vector<std::size_t> v = std::move(it->second);
		pending_.erase(it);
		auto &to = pending_[pid];
		to.insert(to.begin(), v.begin(), v.end());
	}
	move(cut_);
	cut_last_ = nullptr;
	move(libraries_);
	for (auto &[thread, process] : threads_)
		if (process == anonymous)
			process = pid;
	if (live_.erase(anonymous))
		live_.insert(pid);
	last_live_ = 0;
	children_.clear();
	for (int *p : {&last_pid_, &previous_, &last_sole_})
		if (*p == anonymous)
			*p = pid;
}

// The identifier an unprefixed line of a call is of: the one process
// alive, or the first, whose identifier is not known yet.
int Reader::sole() const
{
	if (live_.size() == 1)
		return *live_.begin();
	// None alive whose lines came: a child made whose lines have not.
	if (live_.empty() && unseen_.size() == 1)
		return *unseen_.begin();
	if (live_.empty() && !prefixed_)
		return anonymous;
	// strace knew of one alone where the record tells of more (or none):
	// the one of the last such line.
	return last_sole_;
}

// The unfinished call at `at` ended by the rest of its line.
void Reader::joined(std::size_t at, std::string_view rest)
{
	std::string joined;
	if (auto head = heads_.find(at); head != heads_.end()) {
		joined = std::move(head->second);
		heads_.erase(head);
	} else {
		joined = r_.events[at].line;
	}
	if (joined.ends_with(',') && !rest.starts_with(')'))
		joined += ' ';
	joined += rest;
	++r_.joined;
	Event whole = r_.events[at];
	whole.line = joined;
	whole.args = {};
	whole.result = {};
	// cppcheck-suppress shadowFunction
	bool read = parse_call(joined, whole, true);
	whole.kind = read ? Event::Kind::call : Event::Kind::text;  // shown as joined, though unread
	whole.finished = true;
	Keep keep = read ? finished(whole) : Keep::whole;
	if (keep == Keep::none && !cut_of(whole.pid)) {
		unused_.push_back(at);
		// Given up now and then, at a cost of a few times what is given up.
		if (unused_.size() >= 4096 && unused_.size() * 4 >= r_.events.size())
			compact();
		last_kept_ = false;
		return;
	}
	push_at(at, whole, keep);
}

// The event kept in the place of the one at `at`, where its call began.
void Reader::push_at(std::size_t at, const Event &e, Keep keep) { push(e, keep, at); }

void Reader::line(std::string_view line)
{
	++number_;
	if (line.size() > longest_line) {
		// No line of strace's is so long: only its start is read.
		if (r_.cut++ == 0)
			r_.first_cut = number_;
		line = line.substr(0, longest_line);
	}
	if (line.ends_with('\r'))
		line.remove_suffix(1);
	std::size_t at = 0;
	if (int child = attached(line, at)) {
		// strace onto standard error tells of a new process, even in the
		// middle of a line of another's, whose rest comes on a later line:
		// that line is of the process it was of before this one came.
		std::string_view head = line.substr(0, at);
		if (carried_.empty() && trim(head).empty()) {
			attach(child);
			++r_.dropped;
			return;
		}
		if (!carried_.empty())
			++r_.joined;
		carried_.append(head);
		children_told_.push_back(child);
		return;
	}
	if (!carried_.empty()) {
		std::string whole = std::exchange(carried_, {});
		whole += line;
		++r_.joined;
		read(whole);
		for (int child : children_told_)
			attach(child);
		children_told_.clear();
		return;
	}
	read(line);
}

// A process strace attached: its lines, and those of every other, are
// prefixed from now on.
void Reader::attach(int pid)
{
	live_.insert(pid);
	last_live_ = 0;
	unseen_.erase(pid);
	if (unknown_)
		children_.insert(pid);
}

void Reader::read(std::string_view line)
{
	if (trim(line).empty())
		return;
	Event e;
	e.number = number_;
	std::string_view t = line;
	bool prefixed = parse_pid(t, e.pid);
	if (!prefixed)
		t = line;
	t = undurated(undecorated(t));
	if (prefixed) {
		// strace -f -o FILE prefixes every line: which process is alone
		// need not be followed.
		if (!prefixed_ && !line.starts_with("[pid ") && !unknown_)
			whole_ = true;
		prefixed_ = true;
		// The first process's identifier, where its lines came unprefixed:
		// the first other one that is not a child of its.
		if (unknown_ && !live_.contains(e.pid) && !children_.contains(e.pid) && !forking())
			resolve(e.pid);
	} else {
		e.pid = last_sole_ = sole();
	}
	int of_text = prefixed ? e.pid : 0;  // a line that is none of strace's, unprefixed, is of no process
	previous_ = std::exchange(last_pid_, e.pid);
	e.line = t;
	auto text = [&] {
		return Event{.kind = Event::Kind::text, .pid = of_text, .line = line, .number = number_};
	};
	if (t.starts_with("<... ")) {
		// The rest of a call that another process's line cut short.
		std::size_t close = t.find(" resumed>");
		std::string_view name = close == t.npos ? std::string_view() : t.substr(5, close - 5);
		auto it = pending_.find(e.pid);
		if (unknown_ && prefixed && it == pending_.end() && close != t.npos)
			if (auto a = pending_.find(anonymous);
			    a != pending_.end() &&
			    std::any_of(a->second.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(
								  a->second.size(), 16)),
					a->second.end(),
					[&](std::size_t k) { return r_.events.name(k) == name; })) {
				// The first process's call, begun unprefixed.
				resolve(e.pid);
				it = pending_.find(e.pid);
			}
		std::vector<std::size_t> *waiting = it == pending_.end() ? nullptr : &it->second;
		// In `waiting`, from its end: the call of that name, among the
		// latest few (a thread waits in one call, a process's execve in a
		// second: more is no record strace wrote).
		std::size_t match = 0, near = waiting ? std::min<std::size_t>(waiting->size(), 16) : 0;
		while (close != t.npos && match < near &&
		       r_.events.name((*waiting)[waiting->size() - 1 - match]) != name)
			++match;
		if (waiting && match == near)
			match = waiting->size();
		if (waiting && !waiting->empty() && (close == t.npos || match == waiting->size())) {
			// Not the rest of the call it waits in: shown as it stands.
			push(text());
			return;
		}
		if (close != t.npos && waiting && match < waiting->size()) {
			auto at = waiting->end() - 1 - static_cast<std::ptrdiff_t>(match);
			std::size_t first = *at;
			waiting->erase(at);
			joined(first, t.substr(close + 9));
			return;
		}
		// Resumed with no start in the record: read what there is.
		std::size_t eq = close == t.npos ? t.npos : t.rfind(") = ");
		if (!name.empty() && eq != t.npos && eq > close) {
			e.kind = Event::Kind::call;
			e.name = name;
			e.args = trim(t.substr(close + 9, eq - close - 9));
			e.result = trim(t.substr(eq + 3));
			push(e);
			return;
		}
		e.pid = of_text;
		push(e);
		return;
	}
	std::string_view marker = " <unfinished ...>";
	std::size_t moved = t.ends_with(" ...>") ? t.rfind(" <pid changed to ") : t.npos;
	if (t.ends_with(marker) || (moved != t.npos && t.ends_with(" ...>"))) {
		std::string_view head =
			t.ends_with(marker) ? t.substr(0, t.size() - marker.size()) : t.substr(0, moved);
		int to = moved != t.npos && !t.ends_with(marker)
				 ? std::max(tools::number(t.substr(moved + 17)), 0)
				 : e.pid;
		e.line = head;
		if (parse_call(head, e, false)) {
			e.kind = Event::Kind::call;
			pending_[to].push_back(r_.events.size());
			// The head is kept aside until the call ends, when it is kept
			// joined (or not at all), and only the call's name meanwhile.
			heads_.emplace(r_.events.size(), head);
			std::string name(e.name);
			e.line = e.name = name;
			e.args = {};
			push(e);
			return;
		}
		e.pid = of_text;
		push(e);
		return;
	}
	if (parse_call(t, e, true)) {
		e.kind = Event::Kind::call;
		if (e.pid == anonymous && (e.is("getpid") || e.is("set_tid_address") || e.is("gettid")) &&
		    e.value() > 0 && e.value() < 1 << 30) {
			// The one process tells its own identifier.
			resolve(static_cast<int>(e.value()));
			e.pid = static_cast<int>(e.value());
		}
		Keep keep = finished(e);  // before e is copied: it marks the C library's own
		push(e, keep);
		return;
	}
	bool ending = parse_ending(t, e);
	if (ending && (e.kind == Event::Kind::exited || e.kind == Event::Kind::killed)) {
		// Its identifier may be given again, to a process of its own.
		libraries_.erase(e.pid);
		threads_.erase(e.pid);
	}
	if (ending && e.kind == Event::Kind::superseded && e.status != e.pid) {
		// The thread that called execve is the process now: its call
		// resumes under the process's identifier.
		if (auto from = pending_.find(e.status); from != pending_.end()) {
			std::vector<std::size_t> carried = std::move(from->second);
			pending_.erase(from);
			auto &to = pending_[e.pid];
			to.insert(to.end(), carried.begin(), carried.end());
		}
	} else if (e.kind == Event::Kind::text && !parse_signal(t, e)) {
		e = text();
	}
	push(e);
}

// Whether the first process, its identifier not known, is in a fork that
// has not returned: a new identifier is then its child's.
bool Reader::forking() const
{
	auto it = pending_.find(anonymous);
	if (it == pending_.end())
		return false;
	const std::vector<std::size_t> &waiting = it->second;
	return std::any_of(waiting.end() -
				   static_cast<std::ptrdiff_t>(std::min<std::size_t>(waiting.size(), 16)),
			   waiting.end(), [&](std::size_t k) {
				   const Event &e = r_.events[k];
				   return e.is("clone") || e.is("clone3") || e.is("fork") || e.is("vfork");
			   });
}

Record read_record(std::string_view text, Shown shown)
{
	Reader r(text.size(), std::move(shown));
	r.add(text);
	return r.finish();
}

}  // namespace tools
