// Package halvexbody: form/query and JSON body encoders of the query protocol.
#pragma once
