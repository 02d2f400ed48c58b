// Package halvexutil: deep copy, path reads and writes, text renderings and masked parameter maps of SDK values; the default endpoint rule.
#pragma once
