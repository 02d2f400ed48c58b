// Package endpoints: resolver interface and options, the file-based endpoint resolver and AddScheme.
#pragma once
