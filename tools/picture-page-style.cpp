// The page's style, and the script that lights a pipe's holders.
#include "picture-page.hpp"

namespace tools::picture_page {

// Two constant texts that give the drawn page its look and its hover effect, both keyed to the
// classes and data attributes the SVG writer puts on its groups. In the stylesheet the rules for
// lesson, flagged and lit stand in that order with equal weight for the same target, so the later
// wins: a flagged band that is lit turns orange, and goes red again when the class is taken off.
// Their child selectors colour a group's own band, box or wire and nothing nested deeper. The
// script gathers elements by data-thing, then bands by data-pid, as a list since lanes may share a
// pid.
const char style[] = R"(
body{margin:24px;font:15px/1.45 "DejaVu Sans","Liberation Sans",Arial,sans-serif;color:#1d2430;background:#fff}
h1{font:600 20px "DejaVu Sans Mono","Liberation Mono",monospace;margin:0 0 6px}
p,ol{max-width:60em}
svg{display:block;margin:12px 0}
svg text{font-family:"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;font-size:13px;fill:#1d2430;white-space:pre}
.band{fill:#f3f5f8;stroke:#7a8494;stroke-width:1.2}
.headline{stroke:#7a8494}
.head{font-weight:bold}
.sym{fill:#fff;stroke:#1d2430;stroke-width:1.3}
.exec .sym{fill:#1d2430}
.end .sym{fill:#7a8494}
.table rect{fill:#fff;stroke:#b8c0cc}
.th{fill:#5a6474}
.thing rect{stroke:#1d2430;stroke-width:1.3}
.pipe rect{fill:#dcebfa}
.terminal rect{fill:#fdf3d0}
.file rect,.other rect{fill:#e3f3e0}
.socket rect{fill:#efe2f6}
.track{stroke:#1d2430;stroke-width:1.5;fill:none}
.wire{stroke:#1d2430;stroke-width:1.2;fill:none}
.read .wire,.read .track{stroke:#1f5fa8}
.write .wire,.write .track{stroke:#b0431c}
.forkline path{stroke:#1d2430;stroke-width:1.3;stroke-dasharray:5 3;fill:none}
.lesson>.band,.thing.lesson>rect,.lesson>.wire{stroke:#17766b;stroke-width:2.2}
.lesson>.head,.lesson>.name,.lesson>.label{fill:#17766b}
.flagged>.band,.thing.flagged>rect,.flagged>.wire{stroke:#c01818;stroke-width:2.2}
.flagged>.head,.flagged>.name,.flagged>.label{fill:#c01818}
.lit>.band,.thing.lit>rect{stroke:#e08a00;stroke-width:3}
.lit>.wire,.lit>.track{stroke:#e08a00;stroke-width:3}
.brief rect{fill:#f3f5f8;stroke:#b8c0cc}
#head path{fill:context-stroke}
.findings li{color:#8a1c1c}
.findings li.lesson{color:#17766b}
)";

// Hovering over a thing, or an arrow to it, lights every arrow to it and
// every band that holds it.  The page reads the same without it.
const char script[] = R"(
(function(){
var by={},lanes={};
document.querySelectorAll('.lane').forEach(function(e){(lanes[e.dataset.pid]=lanes[e.dataset.pid]||[]).push(e)});
document.querySelectorAll('[data-thing]').forEach(function(e){(by[e.dataset.thing]=by[e.dataset.thing]||[]).push(e)});
function all(t){var l=[];(by[t]||[]).forEach(function(e){l.push(e);if(e.dataset.pid)(lanes[e.dataset.pid]||[]).forEach(function(x){l.push(x)})});return l}
document.querySelectorAll('[data-thing]').forEach(function(e){
e.addEventListener('mouseenter',function(){all(e.dataset.thing).forEach(function(x){x.classList.add('lit')})});
e.addEventListener('mouseleave',function(){all(e.dataset.thing).forEach(function(x){x.classList.remove('lit')})});
});
})();
)";

}  // namespace tools::picture_page
