// Package queryutil: flattening of request records into query values.
#pragma once
