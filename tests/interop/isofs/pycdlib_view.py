#!/usr/bin/python3
# Prints pycdlib's view of an ISO image as JSON: descriptor fields, both path tables, every
# directory record of both hierarchies and the El Torito catalogue. With --extract DIR it also
# copies every file out through the ISO9660 tree (DIR/iso) and the Joliet tree (DIR/joliet).
# Run with Debian's interpreter: python3-pycdlib is installed for it only.
import json
import os
import sys

import pycdlib


def vd_view(p, vd, joliet):
    le, _ = p._parse_path_table(vd.path_table_size(), vd.path_table_location_le)
    enc = 'utf-16_be' if joliet else 'latin-1'
    return {
        'space_size': vd.space_size,
        'path_table_size': vd.path_table_size(),
        'l_table': vd.path_table_location_le,
        'm_table': vd.path_table_location_be,
        'volume_identifier': vd.volume_identifier.decode(enc),
        'publisher': vd.publisher_identifier.text.decode(enc),
        'application': vd.application_identifier.text.decode(enc),
        'path_table': [[r.directory_identifier.decode(enc) if r.len_di > 1 or
                        r.directory_identifier != b'\x00' else '', r.extent_location,
                        r.parent_directory_num] for r in le],
    }


def walk(p, key, root, out, extract_dir):
    stack = [root]
    while stack:
        path = stack.pop()
        for rec in p.list_children(**{key: path}):
            if rec.is_dot() or rec.is_dotdot():
                continue
            name = rec.file_identifier().decode('utf-16_be' if key == 'joliet_path' else 'latin-1')
            child = (path.rstrip('/') + '/' + name)
            out[child] = {'extent': rec.extent_location(), 'size': rec.get_data_length(),
                          'dir': rec.is_dir(), 'flags': rec.file_flags,
                          'len': rec.dr_len}
            if rec.is_dir():
                stack.append(child)
            elif extract_dir is not None:
                local = os.path.join(extract_dir, child.split(';')[0].lstrip('/'))
                os.makedirs(os.path.dirname(local), exist_ok=True)
                p.get_file_from_iso(local, **{key: child})


def main():
    args = sys.argv[1:]
    extract = None
    if args and args[0] == '--extract':
        extract = args[1]
        args = args[2:]
    p = pycdlib.PyCdlib()
    p.open(args[0])
    view = {'xa': bool(p.xa), 'pvd': vd_view(p, p.pvd, False), 'records': {}, 'joliet': None}
    walk(p, 'iso_path', '/', view['records'], None if extract is None else extract + '/iso')
    if p.joliet_vd is not None:
        view['joliet'] = vd_view(p, p.joliet_vd, True)
        view['joliet_records'] = {}
        walk(p, 'joliet_path', '/', view['joliet_records'],
             None if extract is None else extract + '/joliet')
    cat = p.eltorito_boot_catalog
    if cat is not None:
        view['eltorito'] = {
            'catalog_extent': cat.extent_location(),
            'platform': cat.validation_entry.platform_id,
            'checksum': cat.validation_entry.checksum,
            'bootable': cat.initial_entry.boot_indicator,
            'media_type': cat.initial_entry.boot_media_type,
            'load_segment': cat.initial_entry.load_segment,
            'system_type': cat.initial_entry.system_type,
            'sector_count': cat.initial_entry.sector_count,
            'load_rba': cat.initial_entry.load_rba,
        }
    p.close()
    json.dump(view, sys.stdout)


if __name__ == '__main__':
    main()
